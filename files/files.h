// The open-file table and byte access.
//
// Files are known by numbers 1 to 255. open_binary opens an existing file for byte access (single
// bytes read and written at a 1-based position); open_output opens a file in writing mode, which
// creates it, and empties it when it is closed; reopen_binary empties a file open in writing mode
// and goes on with byte access to that very file. Every operation does its whole job or raises a
// numbered failure (files/host_errors.h says how host failures are numbered).
//
// Host side:
//   - Only regular files are files. A folder, a device node, a pipe or a socket is refused (75).
//   - A file with no write permission bit at all is read-only, for root too: writing is refused
//     (75), so open_binary falls back to reading only.
//   - While a file is open for byte access this program holds a shared lock on it, and an
//     exclusive one while it is open in writing mode and in the byte access that goes on from
//     there. The lock is of every kind the host has (files/host.h): a lock of any kind that
//     another program holds against this access gives 70 "Permission denied", and programs using
//     any kind see this one's. The checks for the same file (55) come first.
//   - Two names are the same file when their full names are equal, or when they reach the same
//     host file (same device and inode: a symbolic or a hard link). The host file that a handle
//     reaches is checked once it is open, so a name that another program renames or links
//     between the checks and the open is caught all the same.
//   - No file that is open in the table is opened for writing a second time, in whatever mode it
//     is open: open_output of it is 55, and so is open_binary of a file held in writing mode; a
//     file open for byte access is shared by open_binary for reading only (two handles that write
//     one file would each keep bytes in a buffer that the other does not see).
//   - Device words: SCRN: and CONS: open in writing mode as standard output. LPT1: to LPT3:,
//     COM1: and COM2: fail with 68 "Device unavailable": this host has no printers or serial
//     ports. KYBD: gives 54 and PIPE: gives 80 either way; all device words give 54 for byte
//     access.
//
// Byte access is buffered; nothing that can be observed changes. Reads come from a block buffer
// of 256 KiB, and at_end asks the host when the buffer is used up. Writes collect in a buffer of
// a block and a page that keeps at least its last two bytes back when it makes room (it writes up
// to a block boundary of the file and keeps the rest), so a rewrite of the byte before the last
// never reaches bytes already written out, and what is in the file is always a prefix of what the
// program has written. A file that grows past its first block gets disk space reserved ahead of it
// (its length does not change), and what is left of that space is given back when it is closed, at
// every end. close_file writes every byte, and so does close_all at every end the program takes
// (normal, break, failure, abort, a signal that ends it): only a kill that the program cannot
// catch, or a crash, leaves the bytes still held back out of the file and the space reserved past
// its end in place. The buffers check for the signals noted each time they go to the host.
// Positions are signed 32-bit: a transfer that carries the position past 2,147,483,647
// fails with 63 once its bytes are transferred.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "failures/byte_string.h"
#include "failures/failures.h"

namespace morvanel {

// The block of the read and write buffers: file 1 is read in blocks of this size, and file 2 is
// handed to the host in whole blocks on block boundaries of the file.
inline constexpr std::size_t kFileBlock = 256 * 1024;
// The host's page; a write buffer holds a block and a page (kWriteRoom), so that it can write out
// a whole block and still keep its last two bytes back.
inline constexpr std::size_t kFilePage = 4096;
inline constexpr std::size_t kWriteRoom = kFileBlock + kFilePage;

void open_binary(const ByteString& name, int n, Where where = Where::current());
// open_binary for a number that is only read from (the conversion's input): the host is asked for
// reading only, and for writing only where reading is refused. A file that can be read is never
// opened for writing, so other programs see a reader alone: a watcher of the file sees no
// change, and another program's read lease on it stands. The checks, failures, numbers and the
// lock are open_binary's; a read gives what it would, and a write through the number fails with
// 75 unless the file could not be read at all.
void open_binary_to_read(const ByteString& name, int n, Where where = Where::current());
void open_output(const ByteString& name, int n, Where where = Where::current());
// Goes on from writing mode to byte access on file n, as close_file(n) and then open_binary of
// the same name would if nothing touched the name between them: the file is emptied, as its
// close empties it, and byte access starts at position 1, through the host handle that writing
// mode opened. The name is not looked up again, so whatever another program
// renames or links in the meantime, the bytes go to the file that was emptied. The file stays
// held as writing mode holds it (alone, with the exclusive lock), and is open for writing only.
// A device word in writing mode is closed and then fails with 54, as open_binary of it would. 52
// when nothing is open under n, 54 when it is open for byte access; a refused emptying closes
// the file, frees the number and fails as close_file would.
void reopen_binary(int n, Where where = Where::current());
void close_file(int n, Where where = Where::current());
void get_byte(int n, ByteString& buffer, Where where = Where::current());
void put_bytes(int n, const ByteString& data, Where where = Where::current());
void put_bytes_at(int n, std::int32_t position, const ByteString& data,
                  Where where = Where::current());
std::int32_t last_position(int n, Where where = Where::current());
bool at_end(int n, Where where = Where::current());

// Block access for the conversion filter. Each call is exactly equivalent to a run of the single
// byte operations above; the checks and failures are the same.
//
// read_ahead: the bytes from the current position on that are at hand, at least one unless the
// file is at its end (then empty). It does not move the position. The view stays valid until the
// next operation on that file. A byte at position 2,147,483,648 is read and then fails with 63,
// as get_byte does.
std::string_view read_ahead(int n, Where where = Where::current());
// Moves the position on by count bytes of the last read_ahead, as count get_byte calls would.
void advance(int n, std::size_t count, Where where = Where::current());
// Room for bytes at the current position, at least two. Bytes placed there count only once
// committed; the room stays valid until the next operation on that file.
std::span<char> write_room(int n, Where where = Where::current());
// Writes the first count bytes of the last write_room, as put_bytes of them would.
void commit(int n, std::size_t count, Where where = Where::current());
// Room as write_room gives, with the `back` bytes before the current position in front of it: the
// span starts `back` bytes before the position, and its first `back` bytes are the last ones
// written, which may be rewritten there, as put_bytes_at on them would. Only while the write
// buffer still holds those bytes and no bytes of the file are buffered for reading; otherwise the
// span is empty. commit then counts from the position. The room after the position is at least
// `want` bytes whenever writing out a block of the file can make it so.
std::span<char> write_room_with_back(int n, std::size_t back, std::size_t want,
                                     Where where = Where::current());
// Copies the bytes from the current position on into `to`, as many as fit and the file has, and
// moves the position past them, exactly as that many get_byte calls would; returns the count,
// which is 0 only at the end of the file. What the read buffer does not hold goes from the host
// straight into `to`. A byte at position 2,147,483,648 is read and then fails with 63.
std::size_t read_into(int n, std::span<char> to, Where where = Where::current());

// Closes every open file at a program end, whichever end it is, writing every byte still held in
// a write buffer first. Registered with set_file_closer at the first open.
void close_all(EndKind kind);

}  // namespace morvanel
