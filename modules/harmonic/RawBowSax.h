#pragma once

// "Bow MOD" and "Sax MOD": the Grav Amp instrument whose voices take their
// harmonic amplitudes from two models of a bowed string or a saxophone (a
// two-model sampler per voice), while keeping the string's pitch, phases and
// envelope. A choice list offers three instruments per family; each choice
// loads model 1 and model 2 of that instrument from the built-in streams,
// completed outside its range by the family's other two instruments (the
// last stream loaded wins where pitches are shared). "Expression" blends the
// two models.
//
// Parameters (value, range low, range high): 0 tone, 1 expression, 2 gain,
// 3 tune (the detune handed back to the instrument; none at 0.5); control 4
// holds the chosen item (rounded; the initial 0.5 is item 1), 5 the drop
// octave and 6 band tracking (copied every panel frame from switch flags
// shared by every panel of one class).
//
// Models: the choice is loaded (through the model library, one copy per
// model in the process) on the thread that prepares the module or that the
// list runs on, and handed to the audio thread through a ModelPairHandOver.
// Prepare loads the chosen item only when it is not loaded yet, so a choice
// survives later preparations. Voices keep the models they started with.

#include "modules/harmonic/GravAmpModule.h"
#include "modules/harmonic/ModelPairHandOver.h"

#include <array>

class RawBowSax : public GravAmpModule
{
public:
    static constexpr int kChoiceControl = 4;
    static constexpr int kItems = 3;

    // Stream orders of one item: model 1, model 2.
    struct Item
    {
        const char* name;
        std::array<int, 3> model1;
        std::array<int, 3> model2;
    };

    class Selector : public SlotMachineInstance
    {
    public:
        explicit Selector(RawBowSax& owner) : owner(owner) {}
        int GetNumItems() override { return kItems; }
        // The item's name; "-" outside the list.
        const char* GetItemName(int index) override;
        // Loads the item's models at once (GL thread).
        void SelectItem(int index) override;

    private:
        RawBowSax& owner;
    };

    ~RawBowSax() override;

    // Stores the rate and loads the chosen item unless it is loaded.
    void Prepare(int flag, int sampleRate) override;
    // A two-model sampler over the current models with the module's four
    // records (detune from parameter 3, tone 0, blend 1, level 2).
    CadenzSampler* CreateSampler(SamplerSlot& slot) override;

    // Loads the models of `item` (outside 0..2: item 0's order), stores the
    // choice and hands the models over. Not the audio thread.
    void LoadModels(int item);
    // The item the list shows: control 4 rounded.
    int ChosenItem() const;
    const ModelPair* CurrentModels() const { return models.Current(); }
    Selector& ChoiceList() { return choiceList; }
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 3; }

protected:
    RawBowSax(ModuleAPI* host, const Item (&items)[kItems]);
    void BeginBlock() override { blockModels = models.BeginBlock(); }
    void EndBlock() override
    {
        blockModels = nullptr;
        models.EndBlock();
    }

    const Item (&items)[kItems];
    Selector choiceList { *this };

private:
    ModelPairHandOver models;
    const ModelPair* blockModels = nullptr; // audio thread, inside a block
};

class RawBow : public RawBowSax
{
public:
    explicit RawBow(ModuleAPI* host);
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    PanelPosition GetControlPosition(int index) override;

    // The switches every "Bow MOD" panel shares: drop, band tracking.
    static bool dropSwitch;
    static bool trackingSwitch;
};

class RawSax : public RawBowSax
{
public:
    explicit RawSax(ModuleAPI* host);
    bool IsNarrow() override { return false; }
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    PanelPosition GetControlPosition(int index) override;

    // The switches every "Sax MOD" panel shares: drop, band tracking and a
    // third one that nothing reads.
    static bool dropSwitch;
    static bool trackingSwitch;
    static bool thirdSwitch;
};
