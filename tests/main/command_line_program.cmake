# Runs the vek program with bad and good command lines and checks its output
# and exit status. Called by CTest with -DVEK=<path of the program>.
function(expect_run expected_status expected_out expected_err)
  execute_process(COMMAND ${VEK} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "vek ${ARGN}: status ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  if(NOT out STREQUAL expected_out)
    message(FATAL_ERROR "vek ${ARGN}: standard output was [${out}], expected [${expected_out}]")
  endif()
  string(FIND "${err}" "${expected_err}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "vek ${ARGN}: standard error was [${err}], expected it to start with [${expected_err}]")
  endif()
endfunction()

set(usage "usage: vek [--version] [--headphones] [--add-folder <folder>]... [<audio file>]\n")
expect_run(0 "vek 1.0.0-dev.175\n" "" --version)
expect_run(2 "" "vek: unknown option --bogus\n${usage}" --version --bogus)
expect_run(2 "" "vek: more than one audio file: b.mp3\n${usage}" a.mp3 b.mp3)
expect_run(2 "" "vek: --add-folder needs a folder\n${usage}" --add-folder)

# qm-dsp, TagLib, SoundTouch and RtMidi (with libasound) are reached through
# modules loaded when first needed, not loaded with every start.
execute_process(COMMAND readelf -d ${VEK} RESULT_VARIABLE status OUTPUT_VARIABLE dynamic)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -d ${VEK} failed with status ${status}")
endif()
foreach(library qm-dsp tag SoundTouch rtmidi asound)
  if(dynamic MATCHES "NEEDED\\)[^\n]*\\[lib${library}\\.so")
    message(FATAL_ERROR "vek loads lib${library} with every start")
  endif()
endforeach()

# The modules are found beside the program first, wherever the build folder
# has been moved.
if(NOT dynamic MATCHES "(RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN[]:]")
  message(FATAL_ERROR "vek's run path does not begin with its own folder")
endif()
