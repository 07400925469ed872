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
  src/fingerprints/MODE.cpp
  src/fingerprints/MVRS.cpp
  src/fingerprints/TRDS.cpp
  src/zelk_path_native.cpp)

# Machine code for hot paths, made with asmjit where it is found (Debian's libasmjit-dev) on
# x86-64; without it, or on another processor, the compiled paths serve alone. Where it is made
# it serves under --engine=jit, and by default only with ZELK_NATIVE_BY_DEFAULT: it is not yet
# faster than the compiled paths. zelk_use_native gives a build of the interpreter's sources
# what it needs for it.
option(ZELK_NATIVE "Make machine code for hot paths when asmjit is found" ON)
option(ZELK_NATIVE_BY_DEFAULT "Run hot paths as machine code unless --engine says otherwise" OFF)
set(zelk_native_code OFF)
if(ZELK_NATIVE AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  find_package(asmjit CONFIG QUIET)
  if(asmjit_FOUND)
    set(zelk_native_code ON)
  endif()
endif()
if(NOT zelk_native_code)
  message(STATUS "asmjit not found or not on x86-64: building without machine code for paths")
endif()
function(zelk_use_native target)
  if(zelk_native_code)
    target_compile_definitions(${target} PUBLIC ZELK_NATIVE_CODE)
    if(ZELK_NATIVE_BY_DEFAULT)
      target_compile_definitions(${target} PUBLIC ZELK_NATIVE_DEFAULT=1)
    endif()
    target_link_libraries(${target} PUBLIC asmjit::asmjit)
  endif()
endfunction()
