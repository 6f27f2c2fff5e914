# The optional parts of the build: each one that is left out, for a missing
# package or by an option, is recorded with mox_left_out(), and the end of the
# configuration prints them on one line. With MOX_REQUIRE_ALL (script/test
# sets it), a part left out stops the configuration, and the tests that would
# skip for a missing tool fail, so that a pass never means less was tested.

# mox_left_out(<part> <why>): records that <part> is not built, for <why>.
function(mox_left_out part why)
  set_property(GLOBAL APPEND PROPERTY MOX_LEFT_OUT "${part} (${why})")
endfunction()

# mox_report_parts(): the summary line, and the stop under MOX_REQUIRE_ALL.
function(mox_report_parts)
  get_property(left_out GLOBAL PROPERTY MOX_LEFT_OUT)
  if(NOT left_out)
    message(STATUS "mox: every optional part is built")
    return()
  endif()
  list(JOIN left_out "; " parts)
  if(MOX_REQUIRE_ALL)
    message(FATAL_ERROR "mox: MOX_REQUIRE_ALL is on, and these parts are left out: ${parts}")
  endif()
  message(STATUS "mox: left out: ${parts}")
endfunction()
