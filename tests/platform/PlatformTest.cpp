#include "platform/Clock.h"
#include "platform/OwnerLock.h"
#include "platform/ProcessLife.h"
#include "platform/RandomSeed.h"
#include "platform/Sha256.h"
#include "platform/VectorOps.h"
#include "tests/support/NoLocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Each routine against a scalar reference on an odd length, so that both the
// vector body and the tail are exercised, and in place (out aliasing an input).
TEST(VectorOps, MatchScalarReference)
{
    constexpr std::size_t n = 37;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<float> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        a[i] = dist(rng);
        b[i] = dist(rng);
    }

    std::vector<float> out(n, 7.0f);
    vec::Clear(out.data(), n);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    vec::Scale(a.data(), 3.0f, out.data(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(out[i], a[i] * 3.0f);

    vec::Add(a.data(), b.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(out[i], a[i] + b[i]);

    std::vector<float> acc = b;
    vec::ScaledAdd(a.data(), -0.5f, acc.data(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(acc[i], b[i] - 0.5f * a[i]);

    vec::Multiply(a.data(), b.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(out[i], a[i] * b[i]);

    std::vector<float> inPlace = a;
    vec::Abs(inPlace.data(), inPlace.data(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(inPlace[i], std::fabs(a[i]));

    float expectedMax = a[0];
    for (float v : a)
        expectedMax = std::max(expectedMax, v);
    EXPECT_EQ(vec::Max(a.data(), n), expectedMax);
    EXPECT_EQ(vec::Max(a.data(), 0), 0.0f);
}

TEST(Clock, SystemClockIsMonotonicAndManualClockMovesOnlyWhenTold)
{
    auto& clock = platform::Clock::System();
    const auto t0 = clock.Ticks();
    const auto t1 = clock.Ticks();
    EXPECT_LE(t0, t1);
    EXPECT_DOUBLE_EQ(clock.TicksPerSecond(), 1.0e9);

    platform::ManualClock manual(1000.0);
    EXPECT_EQ(manual.Ticks(), 0u);
    manual.AdvanceSeconds(0.25);
    EXPECT_EQ(manual.Ticks(), 250u);
    EXPECT_DOUBLE_EQ(manual.ToSeconds(manual.Ticks()), 0.25);
}

TEST(SeedSource, FixedSeedRepeatsAndSystemSeedVaries)
{
    platform::FixedSeed fixed(42);
    EXPECT_EQ(fixed.NextSeed(), 42u);
    EXPECT_EQ(fixed.NextSeed(), 42u);

    // Eight draws from the random device are not all equal (a stuck source
    // would seed every noise generator alike).
    auto& system = platform::SeedSource::System();
    const auto first = system.NextSeed();
    bool differs = false;
    for (int i = 0; i < 8; ++i)
        differs = differs || system.NextSeed() != first;
    EXPECT_TRUE(differs);
}

TEST(Sha256, DigestsOfTheStandardsExamplesWholeAndInPieces)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(platform::Sha256::Hex(platform::Sha256::Of(c.message.data(), c.message.size())), c.digest)
            << c.message.size() << " bytes";
        // Fed in uneven pieces that straddle the 64-byte blocks.
        platform::Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < c.message.size(); at += step, step = step % 97 + 13)
            pieces.Add(c.message.data() + at, std::min(step, c.message.size() - at));
        EXPECT_EQ(platform::Sha256::Hex(pieces.Finish()), c.digest) << c.message.size() << " bytes in pieces";
    }
}

// What `body` returns in a child process of its own (-1 when it did not
// end by itself).
int InAChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file is held for as long as its maker, or a copy of it, lives: another
// descriptor of the same process sees it held, a file whose maker has ended
// is held by nobody and alone may be removed, and what is no regular file
// is nobody's.
TEST(OwnerLock, AFileIsHeldWhileItsMakerLivesAndOnlyThenIsItRemovable)
{
    char folderTemplate[] = "/tmp/owner-lock-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string own = folder + "/own", ended = folder + "/ended", shared = folder + "/shared",
                      link = folder + "/link", plain = folder + "/plain";

    const int held = platform::CreateHeld(own.c_str(), 0600);
    ASSERT_GE(held, 0);
    EXPECT_EQ(platform::CreateHeld(own.c_str(), 0600), -1) << "made twice";
    // A child that makes a file and ends; one that shares this process's
    // hold and ends.
    ASSERT_EQ(InAChild([&] { return platform::CreateHeld(ended.c_str(), 0600) >= 0 ? 0 : 1; }), 0);
    const int sharedHold = platform::CreateHeld(shared.c_str(), 0600);
    ASSERT_GE(sharedHold, 0);
    ASSERT_EQ(InAChild([&] { return close(sharedHold); }), 0);
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    ASSERT_EQ(close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

    struct Case
    {
        const std::string* path;
        platform::FileHolder holder;
    };
    const Case cases[] = {
        { &own, platform::FileHolder::living },
        { &shared, platform::FileHolder::living },
        { &ended, platform::FileHolder::none },
        { &plain, platform::FileHolder::none },
        { &link, platform::FileHolder::missing },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(platform::HolderOf(c.path->c_str()), c.holder) << *c.path;
        EXPECT_EQ(platform::RemoveUnheld(c.path->c_str()), c.holder == platform::FileHolder::none) << *c.path;
        EXPECT_EQ(access(c.path->c_str(), F_OK) == 0, c.holder != platform::FileHolder::none) << *c.path;
    }
    EXPECT_EQ(platform::HolderOf((folder + "/nothing").c_str()), platform::FileHolder::missing);
    EXPECT_EQ(platform::HolderOf(folder.c_str()), platform::FileHolder::missing) << "a folder";

    // Let go, it is nobody's.
    close(held);
    close(sharedHold);
    EXPECT_EQ(platform::HolderOf(own.c_str()), platform::FileHolder::none);
    EXPECT_TRUE(platform::RemoveUnheld(own.c_str()));
    EXPECT_TRUE(platform::RemoveUnheld(shared.c_str()));
    unlink(link.c_str());
    EXPECT_EQ(rmdir(folder.c_str()), 0);
}

// Where locks cannot be had (a network home whose lock manager does not
// answer, a kernel without them), a file that cannot be held is not left
// behind, the lock's own error is said (not "try again", which had its
// callers try a hundred names), and a reader is told that the lock cannot
// say, not that the file is held.
TEST(OwnerLock, WhereLocksFailNothingIsLeftAndTheLocksOwnErrorIsSaid)
{
    char folderTemplate[] = "/tmp/owner-lock-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string plain = folder + "/plain", made = folder + "/made";
    ASSERT_EQ(close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    for (const int error : { ENOLCK, EINVAL })
    {
        const int result = InAChild([&] {
            if (!testsupport::RefuseLocks(error))
                return 10;
            errno = 0;
            if (platform::CreateHeld(made.c_str(), 0600) != -1)
                return 11;
            if (errno != error)
                return 12;
            if (access(made.c_str(), F_OK) == 0)
                return 13;
            if (!platform::LocksUnavailable(errno))
                return 14;
            return platform::HolderOf(plain.c_str()) == platform::FileHolder::unknown ? 0 : 15;
        });
        EXPECT_EQ(result, 0) << strerror(error) << " (10: no filter, 11: made, 12: another error, 13: left behind, "
                                                   "14: taken for a holder, 15: the reader told otherwise)";
        unlink(made.c_str());
    }
    EXPECT_FALSE(platform::LocksUnavailable(EAGAIN));
    unlink(plain.c_str());
    EXPECT_EQ(rmdir(folder.c_str()), 0);
}

// Whether a process still runs, asked by who it is: this process runs; a
// child that has ended, or another process under its number (another
// start), has ended; one of another boot or another process-number
// namespace is nobody's to judge here.
TEST(ProcessOwner, RunningEndedOrNobodysToJudge)
{
    const platform::ProcessOwner self = platform::ThisProcessOwner();
    ASSERT_FALSE(self.boot.empty());
    ASSERT_EQ(self.boot, platform::ThisBoot());
    ASSERT_NE(self.started, 0u);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        const platform::ProcessOwner owner = platform::ThisProcessOwner();
        [[maybe_unused]] const ssize_t written = write(ends[1], &owner.started, sizeof owner.started);
        _exit(0);
    }
    close(ends[1]);
    unsigned long long childStarted = 0;
    ASSERT_EQ(read(ends[0], &childStarted, sizeof childStarted), static_cast<ssize_t>(sizeof childStarted));
    close(ends[0]);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

    const auto with = [&](const std::function<void(platform::ProcessOwner&)>& change) {
        platform::ProcessOwner owner = self;
        change(owner);
        return owner;
    };
    struct Case
    {
        const char* what;
        platform::ProcessOwner owner;
        platform::OwnerState state;
    };
    const Case cases[] = {
        { "this process", self, platform::OwnerState::running },
        { "a child that has ended", with([&](platform::ProcessOwner& o) { o.pid = child; o.started = childStarted; }),
          platform::OwnerState::ended },
        { "another start under this number", with([](platform::ProcessOwner& o) { o.started += 1; }),
          platform::OwnerState::ended },
        { "another boot", with([](platform::ProcessOwner& o) { o.boot = "00000000-0000-0000-0000-000000000000"; }),
          platform::OwnerState::unknown },
        { "another namespace", with([](platform::ProcessOwner& o) { o.namespaceId += 1; }),
          platform::OwnerState::unknown },
        { "no start known", with([](platform::ProcessOwner& o) { o.started = 0; }), platform::OwnerState::unknown },
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::StateOfOwner(c.owner), c.state) << c.what;
}
} // namespace
