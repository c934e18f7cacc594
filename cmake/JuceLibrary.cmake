# The JUCE modules the system uses, each compiled exactly once, in three
# static libraries by what they bring in:
#
#   tonewire_juce_core    core, events, data structures, audio basics, audio
#                         formats, dsp: no window system. The frame records
#                         and recognition link this one only.
#   tonewire_juce         plug-in descriptions and formats, audio and MIDI
#                         devices, audio utilities, and the GUI modules that
#                         juce_audio_processors depends on; links
#                         tonewire_juce_core. The engine, the modules and the
#                         application link it.
#   tonewire_juce_opengl  the OpenGL context; links tonewire_juce. Only the
#                         plug-in (whose editor draws with OpenGL) links it.
#
# JUCE's module targets are interface libraries that carry their module's
# source and link the modules they depend on, so linking one compiles every
# module below it again. Each module is therefore compiled here from its
# source alone, and its usage requirements (include paths, definitions,
# system libraries) come from a copy of its target without sources, whose
# module dependencies point at the other copies.
#
# Every library compiles with the same configuration macros: they are
# stated once, on tonewire_juce_core, and reach the other two through their
# link to it. Only the JUCE_MODULE_AVAILABLE_* flags differ, each library
# adding its own modules'. On Linux the modules of tonewire_juce_core read
# none of the flags of the modules above them (juce_events reads
# juce_gui_extra's only with the web browser on, and it is off), so a module
# compiles the same whichever library holds it. Consumers get the
# definitions and include paths of the libraries they link, with JUCE's
# headers as system headers, without compiling a module again.

set(TONEWIRE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats juce_dsp
    juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors juce_audio_devices juce_audio_utils
    juce_opengl)

# tonewire_juce_usage_<module>: the module's usage requirements without its
# source.
foreach(module IN LISTS TONEWIRE_JUCE_MODULES)
    set(usage tonewire_juce_usage_${module})
    add_library(${usage} INTERFACE)
    foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_FEATURES
                     INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_OPTIONS)
        get_target_property(value juce::${module} ${property})
        if(value)
            set_property(TARGET ${usage} PROPERTY ${property} "${value}")
        endif()
    endforeach()
    get_target_property(links juce::${module} INTERFACE_LINK_LIBRARIES)
    if(links)
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" bare "${link}")
            if(bare IN_LIST TONEWIRE_JUCE_MODULES)
                target_link_libraries(${usage} INTERFACE tonewire_juce_usage_${bare})
            else()
                target_link_libraries(${usage} INTERFACE ${link})
            endif()
        endforeach()
    endif()
endforeach()

# tonewire_add_juce_library(<name> MODULES ... [DEPENDS ...])
# A static library of the given modules' sources; DEPENDS names the JUCE
# library below it.
function(tonewire_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEPENDS" ${ARGN})
    add_library(${name} STATIC)
    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources juce::${module} INTERFACE_SOURCES)
        target_sources(${name} PRIVATE ${sources})
        target_link_libraries(${name} PRIVATE tonewire_juce_usage_${module})
    endforeach()
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} juce::juce_recommended_config_flags)
    if(TONEWIRE_FRAMEWORK_UBSAN_RECOVER)
        # The reports suppressed in the framework recover (CMakeLists.txt).
        list(JOIN TONEWIRE_FRAMEWORK_UBSAN_RECOVER "," kinds)
        target_compile_options(${name} PRIVATE -fsanitize-recover=${kinds})
    endif()

    # What consumers compile with: every definition and include path of the
    # library's own compilation, the headers as system headers, so that
    # their warnings do not bury the project's own.
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)

    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

tonewire_add_juce_library(tonewire_juce_core
    MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats juce_dsp)

target_compile_definitions(tonewire_juce_core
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
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Debian builds JUCE without its bundled codecs: link the system ones.
target_link_libraries(tonewire_juce_core PUBLIC FLAC vorbisenc vorbisfile vorbis ogg)

tonewire_add_juce_library(tonewire_juce
    MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors juce_audio_devices juce_audio_utils
    DEPENDS tonewire_juce_core)

# Debian's image module uses the system's PNG and JPEG libraries.
target_link_libraries(tonewire_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

# The name our JACK client shows in patchbays and session managers (the
# framework's own default otherwise). Only the device module's source reads
# it, so it is given to that file alone.
get_target_property(juce_devices_sources juce::juce_audio_devices INTERFACE_SOURCES)
set_property(SOURCE ${juce_devices_sources} TARGET_DIRECTORY tonewire_juce APPEND PROPERTY
    COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"Tonewire\"")

# A build of the signal core alone has no editor and so no OpenGL.
if(NOT TONEWIRE_CORE_ONLY)
    tonewire_add_juce_library(tonewire_juce_opengl
        MODULES juce_opengl
        DEPENDS tonewire_juce)
endif()
