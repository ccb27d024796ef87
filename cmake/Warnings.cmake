# tq::warnings: the warning flags every target of ours is built with, JUCE's
# recommended set (on GCC it has -Wshadow and -Wsign-conversion among them).
add_library(tq_warnings INTERFACE)
add_library(tq::warnings ALIAS tq_warnings)
target_link_libraries(tq_warnings INTERFACE juce::juce_recommended_warning_flags)
