/*
 * Implements the hand-over of model pairs. Publish swaps the current pair with one atomic exchange
 * and files the old one in a mutex-guarded list, stamped with the block counter read right after
 * the swap. BeginBlock and EndBlock each add one to that counter, so it is odd inside a block and
 * even between blocks. ReleaseRetired walks the list and deletes each holder whose stamp shows
 * that no block can still use its pair.
 */
#include "modules/harmonic/ModelPairHandOver.h"

ModelPairHandOver::~ModelPairHandOver()
{
    delete current.exchange(nullptr);
    while (retired != nullptr)
    {
        Holder* next = retired->next;
        delete retired;
        retired = next;
    }
}

void ModelPairHandOver::Publish(std::unique_ptr<ModelPair> pair)
{
    auto holder = std::make_unique<Holder>();
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The counter is read after the exchange. The stamp therefore tells which block, if any,
        // may have loaded the old pointer. The first Publish finds no old pair, and its holder is
        // simply dropped.
        holder->pair.reset(current.exchange(pair.release(), std::memory_order_seq_cst));
        holder->retiredAt = blockCounter.load(std::memory_order_seq_cst);
        if (holder->pair != nullptr)
        {
            holder->next = retired;
            retired = holder.release();
        }
    }
    // Called after the guard is gone. ReleaseRetired takes the same non-recursive mutex and would
    // deadlock if it were called under it.
    ReleaseRetired();
}

const ModelPair* ModelPairHandOver::BeginBlock() noexcept
{
    // The increment happens before the load. Any pair loaded in this block is loaded while the
    // counter is odd.
    blockCounter.fetch_add(1, std::memory_order_seq_cst);
    return current.load(std::memory_order_seq_cst);
}

void ModelPairHandOver::EndBlock() noexcept
{
    blockCounter.fetch_add(1, std::memory_order_seq_cst);
}

int ModelPairHandOver::ReleaseRetired()
{
    const std::lock_guard<std::mutex> guard(lock);
    const std::uint64_t now = blockCounter.load(std::memory_order_seq_cst);
    int freed = 0;
    Holder** link = &retired;
    while (*link != nullptr)
    {
        Holder* h = *link;
        // Even: no block was running at the exchange. Odd: that block has
        // ended once the counter moved past it.
        if (h->retiredAt % 2 == 0 || now > h->retiredAt)
        {
            *link = h->next;
            delete h;
            ++freed;
        }
        else
            link = &h->next;
    }
    return freed;
}

int ModelPairHandOver::RetiredCount() const
{
    const std::lock_guard<std::mutex> guard(lock);
    int count = 0;
    for (const Holder* h = retired; h != nullptr; h = h->next)
        ++count;
    return count;
}
