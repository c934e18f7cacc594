# Sourced by the build scripts from the repository's root: `launcher` holds
# the CMake options that put ccache in front of the compilers when it is
# installed, which keeps rebuilds of the JUCE library cheap across clean
# clones and build folders.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
