#pragma once
// The cross-process form of a window message: one 12-byte datagram (message,
// wParam, lParam; 32 bits each, little endian) sent to the abstract Unix socket
// "xarn.hwnd.<handle>". Plain POSIX, shared by the server and the child kit,
// as is what else the two sides need to reach each other.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

struct TWireMessage {
  UINT Msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

constexpr size_t WireMessageSize = 12;

std::string WindowSocketName(HWND Window);
// Fills an abstract socket address (leading zero byte, no terminator); returns its length.
socklen_t AbstractAddress(const std::string& Name, sockaddr_un& Address);
// The address of a window's socket, built in place: messages on the data path
// of a channel allocate nothing.
socklen_t WindowAddress(HWND Window, sockaddr_un& Address);

void EncodeWireMessage(const TWireMessage& Message, uint8_t (&Bytes)[WireMessageSize]);
TWireMessage DecodeWireMessage(const uint8_t (&Bytes)[WireMessageSize]);

// Sends one message to a window of any process. Returns 0, or the errno of the
// failure: EAGAIN when the receiver's queue is full (non-blocking), ECONNREFUSED
// when no such window exists.
int SendWireMessage(int Socket, HWND Window, const TWireMessage& Message, bool Blocking);

// Reads one datagram from a window's socket. 1: a message; 0: a datagram that
// is not a message or comes from a user other than ours or root (dropped);
// -1: nothing more to read.
int ReceiveWireMessage(int Socket, TWireMessage& Message);

// Up to Max (at most 32) datagrams in one system call: the messages among
// them, checked as ReceiveWireMessage checks one, go to Messages and their
// number to Received. Returns how many datagrams were taken (fewer than Max:
// the queue is empty now), or -1 when there was none.
int ReceiveWireMessages(int Socket, TWireMessage* Messages, int Max, int& Received);

enum TWindowCheck {
  wcGone,
  wcExists,
  wcUnknown,  // the check could not be made (no descriptor left, say)
};

// Whether some process has a window of that handle bound right now. One
// socket, made at the first check and kept, is connected to the window's
// name: a single system call that allocates nothing, and that still answers
// when the process has no descriptor left. Any thread.
TWindowCheck CheckWireWindow(HWND Window);

// Lets other processes of our user open this process's descriptors through
// /proc/<pid>/fd, which is how the server and a child duplicate each other's
// section and mutex. The system refuses them that for a process started
// set-user-ID, with file capabilities or from a file its user may not read,
// until the process calls this. False when the system refuses the call.
bool AllowHandleDuplication();
