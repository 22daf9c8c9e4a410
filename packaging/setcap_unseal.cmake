# Run by `cmake --install` after the programs are installed: gives unseal
# the CAP_LEASE file capability, so that every user who runs it can take
# the write leases by which it sees that a DOS station (through Samba) or
# another program holds a message open. CAP_LEASE grants leases on files
# the user does not own and nothing else. A staged install (DESTDIR, as
# cpack makes the Debian package) is left alone: the package's postinst
# gives the capability on the target machine.
set(unseal "${CMAKE_INSTALL_PREFIX}/bin/unseal")
if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
  return()
endif()
find_program(ZEB_SETCAP setcap PATHS /usr/sbin /sbin)
if(NOT ZEB_SETCAP)
  message(WARNING "setcap is missing (Debian package libcap2-bin): ${unseal} is installed without CAP_LEASE; "
                  "it then cannot see whether a station holds a message open that belongs to another user "
                  "(run: setcap cap_lease+ep ${unseal})")
  return()
endif()
execute_process(COMMAND ${ZEB_SETCAP} cap_lease+ep ${unseal} RESULT_VARIABLE result ERROR_VARIABLE error
                OUTPUT_QUIET)
if(result EQUAL 0)
  message(STATUS "Gave ${unseal} the CAP_LEASE capability")
else()
  string(STRIP "${error}" error)
  message(WARNING "Could not give ${unseal} the CAP_LEASE capability (${error}): not root, or the file system "
                  "refuses file capabilities (nosuid, some network file systems). Without it unseal cannot see "
                  "whether a station holds a message open that belongs to another user, and leaves messages "
                  "changed within the last few seconds for a later run (see the README, The mail root on a "
                  "file server)")
endif()
