# Trained data of the product, turned into C++ at build time.
#
# plugin/data/tessal_weights.bin (raw little-endian float32, no header) is the
# one committed copy of the Tessal network's weights. A small host tool
# writes it out as the constant arrays family::tessal_weights declared in
# plugin/data/TessalWeights.h; the generated source is compiled into the
# engine library and rebuilt whenever the .bin changes.

set(TQ_TESSAL_WEIGHTS_BIN "${CMAKE_CURRENT_LIST_DIR}/../plugin/data/tessal_weights.bin")
get_filename_component(TQ_TESSAL_WEIGHTS_BIN "${TQ_TESSAL_WEIGHTS_BIN}" ABSOLUTE)
get_filename_component(TQ_TESSAL_WEIGHTS_H "${CMAKE_CURRENT_LIST_DIR}/../plugin/data/TessalWeights.h" ABSOLUTE)

# Array names and shapes, in file order.
set(TQ_TESSAL_WEIGHT_ARRAYS
    inW:256:240 inB:256
    g1Wih:768:256 g1Whh:768:256 g1Bih:768 g1Bhh:768
    g2Wih:576:512 g2Whh:576:192 g2Bih:576 g2Bhh:576
    gainW:64:448 gainB:64
    vadW:192)

add_executable(tq-embed-floats "${CMAKE_CURRENT_LIST_DIR}/EmbedFloatArrays.cpp")
target_compile_features(tq-embed-floats PRIVATE cxx_std_17)

set(TQ_TESSAL_WEIGHTS_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/TessalWeights.cpp")
add_custom_command(
    OUTPUT "${TQ_TESSAL_WEIGHTS_CPP}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND tq-embed-floats "${TQ_TESSAL_WEIGHTS_BIN}" "${TQ_TESSAL_WEIGHTS_CPP}"
            "${TQ_TESSAL_WEIGHTS_H}" "family::tessal_weights" ${TQ_TESSAL_WEIGHT_ARRAYS}
    DEPENDS tq-embed-floats "${TQ_TESSAL_WEIGHTS_BIN}"
    COMMENT "Embedding the Tessal weights"
    VERBATIM)

target_sources(tq-engine PRIVATE "${TQ_TESSAL_WEIGHTS_CPP}")
