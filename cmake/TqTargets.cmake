# tq_link_product(<target>): lets an executable (test, renderer, benchmark)
# link the plug-in's shared code and see the same headers and definitions the
# bundles are built with, without compiling JUCE a second time.
function(tq_link_product target)
    target_link_libraries(${target} PRIVATE TQDeNoise)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:TQDeNoise,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:TQDeNoise,COMPILE_DEFINITIONS>)
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()
