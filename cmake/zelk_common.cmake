# What the interpreter's build and the fuzz targets' build share: the language level, the
# warnings (errors in continuous integration, CI=true in the environment), and the sources of
# the interpreter apart from the program around it (src/zelk.cpp, src/zelk_start.cpp and the
# debugger), as paths relative to the checkout's top. Those sources are built once for each
# width of cell (ZELK_CELL_BITS 32 and 64).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  set(werror_default ON)
else()
  set(werror_default OFF)
endif()
option(ZELK_WERROR "Treat warnings as errors" ${werror_default})
add_compile_options(-Wall -Wextra -Wpedantic -Wmissing-declarations)
if(ZELK_WERROR)
  add_compile_options(-Werror)
endif()

option(ZELK_COMPILED "Run programs on compiled paths by default (OFF: the general loop alone)" ON)
if(NOT ZELK_COMPILED)
  add_compile_definitions(ZELK_COMPILED=0)
endif()

set(zelk_core_sources
  src/zelk_run.cpp
  src/zelk_loop.cpp
  src/zelk_path.cpp
  src/zelk_path_compile.cpp
  src/zelk_path_exec.cpp
  src/zelk_trace.cpp
  src/zelk_tracelog.cpp
  src/bf98spc.cpp
  src/f98stack.cpp
  src/f98ip.cpp
  src/f98ip_motion.cpp
  src/f98ip_wrap.cpp
  src/f98i.cpp
  src/f98i_input.cpp
  src/f98i_unusual.cpp
  src/f98fp.cpp
  src/fingerprints/NULL.cpp
  src/fingerprints/ROMA.cpp
  src/fingerprints/floating.cpp
  src/fingerprints/FPSP.cpp
  src/fingerprints/FPDP.cpp
  src/fingerprints/LONG.cpp
  src/fingerprints/FIXP.cpp
  src/fingerprints/3DSP.cpp
  src/fingerprints/CPLI.cpp
  src/fingerprints/TOYS.cpp
  src/fingerprints/FING.cpp
  src/fingerprints/BASE.cpp
  src/fingerprints/DATE.cpp
  src/fingerprints/FRTH.cpp
  src/fingerprints/HRTI.cpp
  src/fingerprints/IIPC.cpp
  src/fingerprints/SETS.cpp
  src/fingerprints/SUBR.cpp
  src/fingerprints/TIME.cpp
  src/fingerprints/BOOL.cpp
  src/fingerprints/MODU.cpp
  src/fingerprints/ORTH.cpp
  src/fingerprints/REFC.cpp
  src/fingerprints/STRN.cpp
  src/fingerprints/JSTR.cpp
  src/fingerprints/INDV.cpp
  src/fingerprints/bytes.cpp
  src/fingerprints/FILE.cpp
  src/fingerprints/DIRF.cpp
  src/fingerprints/EVAR.cpp
  src/fingerprints/REXP.cpp
  src/fingerprints/PERL.cpp
  src/fingerprints/TURT.cpp
  src/terminal_signals.cpp
  src/fingerprints/sockets.cpp
  src/fingerprints/SOCK.cpp
  src/fingerprints/SCKE.cpp
  src/fingerprints/IMAP.cpp
  src/fingerprints/MODE.cpp)
