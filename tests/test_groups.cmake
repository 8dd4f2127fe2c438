# Registers the GoogleTest suite with CTest one group at a time, at test
# time: one CTest test per GoogleTest suite, and for a suite run once per
# kernel tier, one per tier ("batch_table.avx2"). The whole suite runs in a
# few dozen processes rather than one per row, which matters most under an
# emulator, and a run prints a line a group. A tier this CPU lacks shows as
# skipped; a group's output names every row that failed.
#
# Included by CTest, with TEST_EXECUTABLE, TEST_EMULATOR (a list, maybe
# empty), TEST_TIMEOUT and GROUPS_FILE set. The groups are worked out again
# only when the test program is newer than GROUPS_FILE.

if(NOT EXISTS "${GROUPS_FILE}" OR "${TEST_EXECUTABLE}" IS_NEWER_THAN "${GROUPS_FILE}")
  execute_process(COMMAND ${TEST_EMULATOR} "${TEST_EXECUTABLE}" --list-tiers
    OUTPUT_VARIABLE tier_text RESULT_VARIABLE tier_status)
  execute_process(COMMAND ${TEST_EMULATOR} "${TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE list_text RESULT_VARIABLE list_status)
  set(script "")
  if(NOT tier_status EQUAL 0 OR NOT list_status EQUAL 0)
    # The listing failed: a test that fails says so, rather than none at all.
    string(APPEND script "add_test(listing_the_tests \"${CMAKE_COMMAND}\" -E false)\n")
  else()
    string(REPLACE "\r" "" tier_text "${tier_text}")
    string(REPLACE "\r" "" list_text "${list_text}")
    string(REGEX MATCHALL "[a-z0-9_]+" tiers "${tier_text}")
    string(REPLACE ";" "\\;" list_text "${list_text}")
    string(REPLACE "\n" ";" lines "${list_text}")
    set(suites "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(rows_${suite} "")
      elseif(line MATCHES "^  ([A-Za-z0-9_/]+)")
        list(APPEND rows_${suite} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    foreach(suite IN LISTS suites)
      string(REGEX REPLACE "^.*/" "" short "${suite}")
      # The tiers this suite's rows are run on, by the end of a row's name.
      set(suite_tiers "")
      set(untiered FALSE)
      foreach(row IN LISTS rows_${suite})
        set(row_tier "")
        foreach(tier IN LISTS tiers)
          if(row MATCHES "[_/]${tier}$")
            set(row_tier "${tier}")
          endif()
        endforeach()
        if(row_tier STREQUAL "")
          set(untiered TRUE)
        else()
          list(APPEND suite_tiers "${row_tier}")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES suite_tiers)
      set(all_tier_rows "")
      foreach(tier IN LISTS suite_tiers)
        set(pattern "${suite}.*_${tier}:${suite}.*/${tier}")
        string(APPEND all_tier_rows ":${pattern}")
        string(APPEND script "add_test([=[${short}.${tier}]=] ${TEST_EMULATOR} [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${pattern}]=])\n"
          "set_tests_properties([=[${short}.${tier}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT} SKIP_REGULAR_EXPRESSION [=[this CPU lacks]=])\n")
      endforeach()
      if(untiered)
        set(pattern "${suite}.*")
        if(NOT all_tier_rows STREQUAL "")
          string(SUBSTRING "${all_tier_rows}" 1 -1 negative)
          set(pattern "${pattern}-${negative}")
        endif()
        string(APPEND script "add_test([=[${short}]=] ${TEST_EMULATOR} [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${pattern}]=])\n"
          "set_tests_properties([=[${short}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT})\n")
      endif()
    endforeach()
  endif()
  file(WRITE "${GROUPS_FILE}" "${script}")
endif()
include("${GROUPS_FILE}")
