# Run by CPack on its staging tree before it builds the package: brings the
# tree to what Debian wants in a package. Manual pages and the changelog are
# gzipped at maximum compression without name or time stamp (so the package
# is reproducible), and the stripped binaries lose the .comment and .note
# sections that strip keeps.
file(GLOB_RECURSE b1tob2_docs
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog)
file(GLOB_RECURSE b1tob2_programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*)
if(NOT b1tob2_docs OR NOT b1tob2_programs)
  message(FATAL_ERROR "no manual page, changelog or program in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(doc IN LISTS b1tob2_docs)
  execute_process(COMMAND gzip -9nf ${doc} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(program IN LISTS b1tob2_programs)
  execute_process(COMMAND ${CPACK_B1TOB2_OBJCOPY} --remove-section=.comment --remove-section=.note
                          ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
