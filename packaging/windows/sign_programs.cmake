# Signs the staged Windows programs when a release asks for it with
# MIRUNE_SIGN_COMMAND (scripts/windows_package.sh). CPack runs this after it
# has staged and stripped them and before makensis packs them, so each
# signature covers the very bytes that get installed.

if("$ENV{MIRUNE_SIGN_COMMAND}" STREQUAL "")
  return()
endif()
separate_arguments(sign NATIVE_COMMAND "$ENV{MIRUNE_SIGN_COMMAND}")
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(NOT programs)
  message(FATAL_ERROR "no staged programs to sign in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND ${sign} "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "signing ${program} failed (${status}): $ENV{MIRUNE_SIGN_COMMAND}")
  endif()
endforeach()
