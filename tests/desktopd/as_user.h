#pragma once

// Runs a piece of a test in a child process of another user.

#include "harness.h"

#include <functional>

// Forks, becomes user, runs body and exits with what it returns; the child's exit status, or
// -1 when it could not become that user or ended otherwise.
int runAsUser(const harness::User& user, const std::function<int()>& body);
