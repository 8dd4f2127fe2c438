# The program carries "@(#)pelorand <version>", where `what` and `strings`
# find it: a build from source has no other way to tell its version.
# -DPROGRAM=<pelorand> -DVERSION=<project version>
file(STRINGS ${PROGRAM} found REGEX "@\\(#\\)pelorand")
list(REMOVE_DUPLICATES found)  # a sanitizer's build may hold it twice
if(NOT found STREQUAL "@(#)pelorand ${VERSION}")
  message(FATAL_ERROR "${PROGRAM}: its identification is \"${found}\", not \"@(#)pelorand ${VERSION}\"")
endif()
