#pragma once
// The account the server runs as. Started as root with an account of its
// own configured, the server changes to it for good once its listeners are
// bound and its store and log are open; everything it starts afterwards (a
// caller's game, upkeep, tasks, alien servers) runs as that account.

#include <string>

// The process runs with root's user id (real or effective).
bool RunningAsRoot();
// The account the process runs as now ("uid 1234" when it has no name).
std::string CurrentAccountName();
// The account exists and is not root.
bool AccountExists(const std::string& Name);
// Changes the user id, group id and supplementary groups to the account's,
// real, effective and saved alike, and checks that root's cannot be taken
// back. False with Why (a sentence naming the account) when any step fails;
// the process must then not go on serving.
bool ChangeToAccount(const std::string& Name, std::string& Why);
// Gives up every capability a process that is not root holds (a service's
// unit grants the server the right to bind low ports): once its listeners
// are bound it needs none, the programs it starts must not inherit any, and
// they can reach the server's shared memory only while they hold all that it
// holds. Root's own rights are left alone.
void GiveUpCapabilities();
// Hands a file that exists to the account (the store's journal files and the
// log, which root opened before the change). Nothing when Path is absent.
void GiveToAccount(const std::string& Path, const std::string& Name);
// The current account may write Path (a file, or a directory's entries);
// Why receives the system's words when it may not (a read-only file system
// among them).
bool CanWrite(const std::string& Path, std::string* Why = nullptr);
