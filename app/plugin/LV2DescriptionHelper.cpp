// JUCE's LV2 description program, run after the LV2 build with its settings
// and log folder inside the build folder: loading the plug-in starts a
// controller, which writes both.

#include <cstdlib>

int juce_lv2_dump_main(int argc, const char** argv);

int main(int argc, const char** argv)
{
    setenv("XDG_CONFIG_HOME", TONEWIRE_LV2_HELPER_HOME, 1);
    setenv("HOME", TONEWIRE_LV2_HELPER_HOME, 1);
    return juce_lv2_dump_main(argc, argv);
}
