#include "app/PluginWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

PluginWindowRecord::PluginWindowRecord() = default;
PluginWindowRecord::~PluginWindowRecord() = default;

void PluginWindows::CloseAll()
{
    for (auto& record : records)
        record.editorWindow.reset();
}
