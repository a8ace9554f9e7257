# The client's version: -DVT_VERSION=X.Y.Z at configure time (default 0.1.0). It reaches the
# program through one generated source (vt::version) and the version block through a
# generated header, so that a program of another version links the same libraries.
set(VT_VERSION "0.1.0" CACHE STRING "Versión del cliente (X.Y.Z)")
if(NOT VT_VERSION MATCHES "^(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)$")
  message(FATAL_ERROR "VT_VERSION debe ser X.Y.Z con números de 0 a 999, no \"${VT_VERSION}\"")
endif()

# vt_version_sources(<version> <dir> <out_var>): writes <dir>/version.cpp (vt::version) and
# <dir>/version_rc.h (the version block's numbers) and sets <out_var> to the source.
function(vt_version_sources ver dir out_var)
  string(REPLACE "." ";" parts ${ver})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  file(MAKE_DIRECTORY ${dir})
  file(CONFIGURE OUTPUT ${dir}/version.cpp CONTENT
       "// Generated from VT_VERSION. Do not edit.\nnamespace vt {\nextern const char version[];\nconst char version[] = \"${ver}\";\n}  // namespace vt\n")
  file(CONFIGURE OUTPUT ${dir}/version_rc.h CONTENT
       "// Generated from VT_VERSION. Do not edit.\n#define VT_VERSION_NUMBERS ${major},${minor},${patch},0\n#define VT_VERSION_TEXT \"${ver}.0\"\n")
  set(${out_var} ${dir}/version.cpp PARENT_SCOPE)
endfunction()

# The version after VT_VERSION (the patch number plus one): the tests' upgrade packages.
string(REPLACE "." ";" _vt_parts ${VT_VERSION})
list(GET _vt_parts 2 _vt_patch)
math(EXPR _vt_patch "${_vt_patch} + 1")
list(GET _vt_parts 0 _vt_major)
list(GET _vt_parts 1 _vt_minor)
set(VT_VERSION_NEXT "${_vt_major}.${_vt_minor}.${_vt_patch}")
