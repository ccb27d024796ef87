# Link options for the RNNoise accessor (plugin/engine/RnnoiseAccess.cpp).
#
# The accessor routes four of the static archive's symbols through its own
# wrappers. The options ride on the RNNoise interface target, so every final
# link that pulls in the archive (plug-in formats, renderer, tests,
# benchmarks) gets them, also through the shared-code static library's
# private link (CMP0099, NEW since CMake 3.17).
#
# Include after cmake/Dependencies.cmake:
#     include(cmake/Rnnoise.cmake)

if(NOT TARGET tq_rnnoise)
    message(FATAL_ERROR "cmake/Rnnoise.cmake needs the tq_rnnoise target of cmake/Dependencies.cmake")
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    target_link_options(tq_rnnoise INTERFACE
        "LINKER:--wrap=rnnoise_create"
        "LINKER:--wrap=rnnoise_destroy"
        "LINKER:--wrap=rnnoise_process_frame"
        "LINKER:--wrap=compute_rnn"
        # Keep the archive's symbols out of the plug-in's dynamic symbol
        # table, so another plug-in with its own RNNoise in the same host
        # process neither captures nor supplies these calls.
        "LINKER:--exclude-libs,librnnoise.a")
else()
    message(FATAL_ERROR "The RNNoise accessor needs a GNU-compatible linker with --wrap")
endif()
