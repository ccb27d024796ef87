# tq::warnings: the warning flags every target of ours is built with: JUCE's
# recommended set (on GCC and Clang it has -Wshadow and -Wsign-conversion among
# them) plus -Wconversion, which the code holds.
add_library(tq_warnings INTERFACE)
add_library(tq::warnings ALIAS tq_warnings)
target_link_libraries(tq_warnings INTERFACE juce::juce_recommended_warning_flags)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(tq_warnings INTERFACE -Wconversion)
endif()
