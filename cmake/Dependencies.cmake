# Locates JUCE 8 and RNNoise 0.2.
#
# JUCE, in this order of preference:
#   -DJUCE_DIR=<a JUCE 8 source tree>   built here with add_subdirectory
#   .deps/juce                         Debian's juce 8.0.6 source, unpacked by scripts/setup.sh
#   an installed JUCE 8 CMake package  find_package(JUCE 8 CONFIG)
set(JUCE_DIR "" CACHE PATH "A JUCE 8 source tree to build with")
set(TQ_DEPS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/.deps" CACHE PATH "Where scripts/setup.sh leaves the dependencies")

if(JUCE_DIR AND EXISTS "${JUCE_DIR}/CMakeLists.txt")
    add_subdirectory("${JUCE_DIR}" juce EXCLUDE_FROM_ALL)
elseif(EXISTS "${TQ_DEPS_DIR}/juce/CMakeLists.txt")
    add_subdirectory("${TQ_DEPS_DIR}/juce" juce EXCLUDE_FROM_ALL)
else()
    find_package(JUCE 8 CONFIG QUIET)
    if(NOT JUCE_FOUND)
        message(FATAL_ERROR "JUCE 8 not found: run scripts/setup.sh, or pass -DJUCE_DIR=<JUCE 8 tree>")
    endif()
endif()

if(DEFINED JUCE_VERSION AND JUCE_VERSION VERSION_LESS 8)
    message(FATAL_ERROR "JUCE ${JUCE_VERSION} found; TQ De-Noise needs JUCE 8")
endif()

# RNNoise 0.2: Debian's static archive and header.
set(RNNOISE_DIR "${TQ_DEPS_DIR}/rnnoise" CACHE PATH "Folder with include/rnnoise.h and lib/librnnoise.a")
find_path(RNNOISE_INCLUDE_DIR rnnoise.h HINTS "${RNNOISE_DIR}/include" NO_DEFAULT_PATH)
find_library(RNNOISE_LIBRARY NAMES librnnoise.a HINTS "${RNNOISE_DIR}/lib" NO_DEFAULT_PATH)
if(NOT RNNOISE_INCLUDE_DIR OR NOT RNNOISE_LIBRARY)
    message(FATAL_ERROR "RNNoise 0.2 not found in ${RNNOISE_DIR}: run scripts/setup.sh")
endif()
add_library(tq_rnnoise INTERFACE)
add_library(tq::rnnoise ALIAS tq_rnnoise)
target_include_directories(tq_rnnoise INTERFACE "${RNNOISE_INCLUDE_DIR}")
target_link_libraries(tq_rnnoise INTERFACE "${RNNOISE_LIBRARY}" m)

# Debian's JUCE tree carries no FLAC or Ogg Vorbis code of its own: the audio
# formats link the system's libraries instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TQ_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
