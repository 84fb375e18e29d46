# movelinth_root_only(PATH WHY): sets WHY to "" when only root can change
# PATH: the file and every folder above it, as the kernel resolves them up
# to /, belong to root and are writable by neither group nor others.
# Otherwise WHY names the first part that fails and why.  Used by the
# install steps, which give the machine's users something that runs for
# them (a capability, an autostart entry) only for files no user can swap.
function(movelinth_root_only path why_var)
  set(why "")
  get_filename_component(path "${path}" REALPATH)
  while(why STREQUAL "")
    execute_process(COMMAND stat -c "%u %a" "${path}"
                    OUTPUT_VARIABLE info RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(why "${path} cannot be examined")
      break()
    endif()
    string(REPLACE " " ";" info "${info}")
    list(GET info 0 owner)
    list(GET info 1 mode)
    # The last digits of the octal mode: group, then others.
    string(LENGTH "${mode}" n)
    math(EXPR g "${n} - 2")
    math(EXPR o "${n} - 1")
    string(SUBSTRING "${mode}" ${g} 1 group_bits)
    string(SUBSTRING "${mode}" ${o} 1 other_bits)
    if(NOT owner STREQUAL "0")
      set(why "${path} does not belong to root")
    elseif(group_bits MATCHES "[2367]" OR other_bits MATCHES "[2367]")
      set(why "${path} can be changed by others than root (mode ${mode})")
    elseif(path STREQUAL "/")
      break()
    endif()
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
  set(${why_var} "${why}" PARENT_SCOPE)
endfunction()
