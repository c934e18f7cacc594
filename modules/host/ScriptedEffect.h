#pragma once

// The part of a hosted module's processor that the script entry table
// drives: programs, parameters, editor description, plug-in description, the
// table itself, the library it came from, and the module's own host services
// (SecretModuleAPI). ModuleHostProcessor adds the forwarding to the module;
// only ModuleHostProcessor objects (and the wrappers derived from it) are
// ever created.
//
// A built-in wrapper leaves the table empty (but for Construct and Destroy in
// a few), so it has no parameters, one program and an empty current program
// name. The script loader fills the table from a library and then calls
// BuildParameterNameList, which collects the parameter names and creates the
// module through the table's Construct entry.
//
// Threads: construction, BuildParameterNameList, the descriptions, the state
// and destruction on the loader or message thread; parameters, programs and
// panel queries on the render or message thread. The table is filled before
// the processor is shared and never changes afterwards.

#include "engine/CadenzModule.h"
#include "engine/Effect.h"
#include "modules/host/ScriptEntryTable.h"
#include "modules/host/SecretModuleAPI.h"

#include <memory>
#include <vector>

// The owner of a loaded script library's handle: the loader derives from it
// and closes the handle in its destructor.
class ScriptLibrary
{
public:
    virtual ~ScriptLibrary() = default;
};

class ScriptedEffect : public Effect
{
public:
    // The most parameter names taken from a script.
    static constexpr int kMaxParameters = TONEWIRE_SCRIPT_MAX_PARAMETERS;
    // Edition instrument codes handed to modules and scripts.
    static constexpr int kGuitarInstrument = 10;
    static constexpr int kBassInstrument = 20;

    ~ScriptedEffect() override;

    // ----- Programs (table GetNumPrograms, GetProgramName, SetCurrentProgram) -----
    // 1 without the entry.
    int GetNumPrograms() override;
    // Empty outside 0 .. GetNumPrograms() - 1, without the entry, or for a null text.
    juce::String GetProgramName(int index) override;
    juce::String GetCurrentProgramName() override { return currentProgramName; }
    // The script selects the program; the cached name follows.
    void SetCurrentProgram(int index) override;

    // ----- Parameters -----
    int GetNumParameters() override { return parameterNames.size(); }
    // The parameter indices in `groups` groups of ceil(n / groups) indices,
    // -2 between groups (also around empty ones). Appends; nothing for
    // groups < 1.
    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    juce::String GetParameterName(int index) override;
    // Table GetParameterValue; 0 without the entry.
    double GetParameter(int index) override;
    // Table SetParameterValue; nothing without the entry.
    void SetParameter(int index, double value) override;
    // With the table's entry: its text, then its integer in decimal, then its
    // unit, joined. Without it: the value as a number text.
    juce::String GetParameterText(int index) override;

    // ----- Editor description (table CreateEditor and Paint) -----
    // `buffer` is an EditorDescription; the integer is the page. False
    // without the entry. The count the script leaves is kept within 0..1000.
    bool DescribeEditor(void* buffer, int page) override;
    bool PaintEditor(void* buffer, int page) override;

    // The built-in description with format and category "NHX" ("EQX" for a
    // table with ProcessEq) and, for a script, its path as the file.
    void FillInPluginDescription(juce::PluginDescription& description) override;

    // The class's own answers, which ModuleHostProcessor replaces.
    // State blob: each parameter as a little-endian 32-bit float, then the
    // current program name's UTF-8 bytes and a NUL when it is not empty.
    void GetState(juce::MemoryBlock& state) override;
    // Sets as many parameters as whole floats are given; bytes past the
    // parameters give the program name, read up to a NUL or the end.
    void SetState(const void* data, int size) override;
    // The table's panel colour entry; 0.5 grey (and true) without it.
    bool GetPanelColour(int playerSlot, float& r, float& g, float& b) override;
    // Table GetEditorWidth; 6 without it.
    int GetPanelWidth(int n) override;

    // ----- Script loading -----
    // Appends the names the table's GetParameterName gives for 0, 1, 2 ...
    // until it answers null; creates the module through Construct (when the
    // table has it); caches program 0's name (or "Default" without the
    // entry). Called once by the loader after it filled the table.
    virtual void BuildParameterNameList();
    // The module kind; 1 (effect) for the class itself.
    virtual int GetModuleKind() { return CadenzModule::kEffect; }

    ScriptEntryTable& GetScriptTable() { return table; }
    SecretModuleAPI& GetHostAPI() { return hostApi; }
    CadenzModule* GetModule() const { return module; }

    void SetInstrumentCode(int code) { instrumentCode = static_cast<std::uint8_t>(code); }
    int GetInstrumentCode() const { return static_cast<int>(static_cast<std::int8_t>(instrumentCode)); }
    void SetScriptPath(const juce::String& path) { scriptPath = path; }
    const juce::String& GetScriptPath() const { return scriptPath; }
    void SetLibrary(std::unique_ptr<ScriptLibrary> loaded) { library = std::move(loaded); }

protected:
    // `mother` is the application's module API (may be null in tests), `id`
    // the player slot the processor is made for.
    ScriptedEffect(ModuleAPI* mother, const juce::String& name, const juce::String& displayName, int id);

    ScriptEntryTable table;
    SecretModuleAPI hostApi;
    // Owned: destroyed by the hosting processor (through the table's Destroy
    // entry when it has one) before anything else of the processor goes.
    CadenzModule* module = nullptr;
    std::uint8_t instrumentCode = 0;
    juce::String scriptPath;
    std::unique_ptr<ScriptLibrary> library;
    juce::StringArray parameterNames;
    juce::String currentProgramName;
};
