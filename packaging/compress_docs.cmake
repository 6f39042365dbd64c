# Run by CPack on its staging tree before it builds the package: gzips the
# manual pages and the changelog the way Debian wants them (maximum
# compression, no name or time stamp), so the package is reproducible.
file(GLOB_RECURSE b1tob2_docs
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog)
if(NOT b1tob2_docs)
  message(FATAL_ERROR "no manual page or changelog in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(doc IN LISTS b1tob2_docs)
  execute_process(COMMAND gzip -9nf ${doc} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
