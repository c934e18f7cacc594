# Every JUCE module the system uses, compiled once into one static library.
# Targets link `tonewire_juce` and get the modules' include paths and config
# macros from it, without compiling any module source again.

add_library(tonewire_juce STATIC)

target_link_libraries(tonewire_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_opengl
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(tonewire_juce
    PUBLIC
        JUCE_STANDALONE_APPLICATION=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_JACK=1 # beside ALSA: the standalone application plays through JACK (or PipeWire's JACK) too
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:tonewire_juce,COMPILE_DEFINITIONS>)

# Consumers see JUCE's headers as system headers, so that their warnings do
# not bury the project's own.
target_include_directories(tonewire_juce SYSTEM
    INTERFACE $<TARGET_PROPERTY:tonewire_juce,INCLUDE_DIRECTORIES>)

# Debian builds JUCE without its bundled codecs: link the system ones.
target_link_libraries(tonewire_juce PUBLIC FLAC vorbisenc vorbisfile vorbis ogg)

set_target_properties(tonewire_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
