# The format docs: doc/formats.md and one byte map per data file, printed by
# format_docs from the layout tables. `format-docs` rewrites the committed
# copies; the test format_docs_current fails while they are out of date.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(format_docs tools/format_docs.cpp)
  target_link_libraries(format_docs PRIVATE b1tob2_core)
  add_custom_target(format-docs
    COMMAND format_docs ${CMAKE_CURRENT_SOURCE_DIR}/doc
    COMMENT "Writing doc/formats.md and the byte maps"
    VERBATIM)
  if(B1TOB2_TESTS)
    add_test(NAME format_docs_current
      COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:format_docs>
              -DCOMMITTED=${CMAKE_CURRENT_SOURCE_DIR}/doc
              -DCURRENT=${CMAKE_CURRENT_BINARY_DIR}/format_docs_current
              -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_format_docs.cmake)
  endif()
endif()
