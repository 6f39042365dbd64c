# cmake -DGENERATOR=... -DCOMMITTED=doc -DCURRENT=DIR -P check_format_docs.cmake
# Fails when a file the generator writes differs from its committed copy.
file(REMOVE_RECURSE ${CURRENT})
file(MAKE_DIRECTORY ${CURRENT})
execute_process(COMMAND ${GENERATOR} ${CURRENT} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB written RELATIVE ${CURRENT} ${CURRENT}/*)
if(NOT written)
  message(FATAL_ERROR "${GENERATOR} wrote nothing")
endif()
set(stale)
foreach(name IN LISTS written)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CURRENT}/${name} ${COMMITTED}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    list(APPEND stale doc/${name})
  endif()
endforeach()
if(stale)
  list(JOIN stale ", " stale)
  message(FATAL_ERROR "Out of date with the layout tables: ${stale}. Run "
                      "`cmake --build --preset debug --target format-docs` and commit the result.")
endif()
message(STATUS "doc/: ${written} match the layout tables")
