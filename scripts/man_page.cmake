# Writes the man page of xwmv from its own help pages, so the two never differ.
# cmake -DXWMV=path/to/xwmv -DOUT=xwmv.1 -DVERSION=x.y.z -P man_page.cmake
foreach(var XWMV OUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake needs -D${var}=...")
  endif()
endforeach()

# One help page as roff: verbatim lines, with roff's special characters escaped.
function(help_as_roff out)
  execute_process(COMMAND ${XWMV} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${XWMV} ${ARGN} failed: ${rc}")
  endif()
  string(REPLACE "\\" "\\e" text "${text}")
  # A line that begins with . or ' would be read as a request.
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_as_roff(overview --help)
set(page ".TH XWMV 1 \"\" \"xwmv ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nxwmv \\- convert Windows Media files (WMV, WMA, ASF) to and from other formats\n")
string(APPEND page ".SH DESCRIPTION\n${overview}")
foreach(command list formats info convert)
  help_as_roff(text help ${command})
  string(TOUPPER ${command} title)
  string(APPEND page ".SH COMMAND ${title}\n${text}")
endforeach()
string(APPEND page ".SH FILES\n.TP\n.I lib/xwmv/libxwmv.so\nthe Windows Media module, beside the runtime \\fIlibwmvcore.so\\fR and the host library \\fIlibxwmvhost.so\\fR, in the \\fIlib/xwmv\\fR folder next to the \\fIbin\\fR folder that holds xwmv\n")
file(WRITE ${OUT} "${page}")
