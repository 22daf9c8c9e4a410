// Whether anyone else has a file open: what a DOS station's sharing
// violation told the DOS programs, asked of the Linux host.
//
// On DOS, opening a file that another station holds fails with error 32.
// Samba keeps its stations' sharing modes to itself, but the smbd of a
// station holds the file open for as long as the station does, so the
// host can answer instead: a write lease (fcntl F_SETLEASE, F_WRLCK) on
// the descriptor of a handle is granted only while no other open file
// description of the file exists, and an open that arrives while the
// lease is held breaks it. A claim is such a lease held on a handle's
// descriptor (or on that descriptor after dos::hold() took it over):
//
//   claim_sole()       takes it: 0 when nobody else has the file open
//                      (the lease now held), 32 when somebody does.
//   claim_intact()     asks again: 0 while no other open came since the
//                      claim; 32 when one came and still holds the file.
//                      An open that came and went again (a second
//                      program that got error 32 itself, or smbd, which
//                      tries again later) breaks the lease without
//                      holding the file: the claim then stands, and the
//                      lease is never let go while it does.
//   answer_lease_breaks()  lets an open that a claim keeps waiting
//                      proceed: every claim whose lease was broken by an
//                      open that holds the file is given up (and from then
//                      on not intact). Cheap when nothing was broken; to be
//                      called between two pieces of work.
//
// The lease ends with the descriptor. A process must not open a file that
// it holds a claim on (the open would wait for its own lease): end the
// claim first (close the handle, or dos::release_held()).
//
// Where no lease can be had (a user who is neither the file's owner nor
// holds CAP_LEASE, a file system without leases) the host cannot tell;
// nor can it on NFS, CIFS and FUSE, where the other users' opens are not
// this kernel's to count, so no lease is asked for there.
// Then the claim rests on time instead: a file changed within the last
// `settle_seconds` counts as held (32), and the file's state at the claim
// (size and modification time) is kept, so that claim_intact() answers 32
// once the file is written. blind_reason() then says why no lease could be had, for
// the program's note. A settle time of 0 takes every such file.
//
// The lease-break signal (SIGIO) is caught from the first claim on; it
// only counts the breaks. While none came, a claim's lease is known to
// stand without asking the kernel; an open that breaks it an instant
// before the question (before its signal is delivered) still waits for
// the lease, and is seen at the next question.
//
// Sharing violations between programs of this host are the region of the
// sharing modes (dos::open with kShareDenyAll): a claim does not replace
// them.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos.h"

namespace dos {

[[nodiscard]] uint16_t claim_sole(Handle handle, uint32_t settle_seconds);
[[nodiscard]] uint16_t claim_intact(Handle handle);
// The same for a held file; with still_named also 32 when the file has
// no name any more (somebody removed it meanwhile: they have it now).
[[nodiscard]] uint16_t claim_intact_held(uint32_t ticket, bool still_named = false);
void answer_lease_breaks();

// Why the last claim that could not take a lease could not ("" when every
// claim so far had its lease): the host's refusal, in words.
std::string blind_reason();

}  // namespace dos
