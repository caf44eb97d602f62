# Every binary compiles JUCE with exactly these settings: JUCE code built into two archives with
# different definitions links silently and then misbehaves at run time.
add_library(velmora_juce_config INTERFACE)
target_compile_definitions(velmora_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_compile_features(velmora_juce_config INTERFACE cxx_std_20)
# LTO is left out on purpose: with gcc it moves most of JUCE's compile time into every link, which
# on two cores costs more CI minutes than the few percent of speed it buys.
target_link_libraries(velmora_juce_config INTERFACE juce::juce_recommended_config_flags)
if(VELMORA_SANITIZE)
    target_compile_options(velmora_juce_config INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    target_link_options(velmora_juce_config INTERFACE -fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
    if(VELMORA_SANITIZE)
        message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: use two build folders")
    endif()
    target_compile_options(velmora_juce_config INTERFACE -fsanitize=thread -fno-omit-frame-pointer -g)
    target_link_options(velmora_juce_config INTERFACE -fsanitize=thread)
endif()
if(VELMORA_FUZZ)
    target_compile_options(velmora_juce_config INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Our own code is held to the warning set JUCE recommends plus -Wall -Wextra; JUCE's sources are not.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra)
target_link_libraries(velmora_warnings INTERFACE juce::juce_recommended_warning_flags)

# The system codec libraries Debian's JUCE build expects instead of its bundled copies.
set(VELMORA_CODEC_LIBS FLAC vorbisenc vorbisfile vorbis ogg)

# The modules the engine may use: nothing that draws or hosts.
set(VELMORA_ENGINE_MODULES juce_core juce_events juce_audio_basics juce_audio_formats juce_dsp)

# Headers and definitions of JUCE modules without their sources, so that code of ours can be
# compiled once and linked into binaries that each carry their own compiled JUCE. JUCE's own
# juce::<module> targets do not serve: linking one adds the module's sources to the target, and JUCE
# offers no target or function that gives only the include paths and definitions.
function(velmora_use_juce_headers target scope)
    foreach(module IN LISTS ARGN)
        target_include_directories(${target} ${scope}
            $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} ${scope}
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
endfunction()

# The engine's JUCE modules, compiled once for the engine tests, the tool and the benchmarks.
add_library(velmora_juce_engine STATIC)
target_link_libraries(velmora_juce_engine
    PRIVATE ${VELMORA_ENGINE_MODULES}
    PUBLIC velmora_juce_config ${VELMORA_CODEC_LIBS})
target_compile_definitions(velmora_juce_engine PUBLIC JUCE_STANDALONE_APPLICATION=1)
velmora_use_juce_headers(velmora_juce_engine PUBLIC ${VELMORA_ENGINE_MODULES})
