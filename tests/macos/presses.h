#pragma once

// Which synthetic press each REGISTER answered. A press made through one road may answer late,
// after the next road's press was made, so a line is not simply the latest press's: the agent
// answers its presses in the order they reach it, and a line can answer only a press made before
// it was read. Pure, so that it is unit-tested on every system.

#include <chrono>
#include <string>
#include <vector>

namespace smoke {

// A press, when it was made; a line of the agent's, when it was read. Both from one start.
struct PressMade {
  std::string road;
  std::chrono::milliseconds at;
};
struct LineRead {
  std::string text;
  std::chrono::milliseconds at;
};

enum class Delivery { delivered, notDelivered, unknown };

// For each press, in order: delivered where every way of matching the REGISTER lines to the
// presses (in order, each line after its press) has it answered, not delivered where none does,
// and unknown otherwise. Problem is empty, or says why no such matching exists (a line that is not
// REGISTER, more lines than presses, a line read before its press was made); then every press's
// delivery is unknown.
struct Attribution {
  std::vector<Delivery> deliveries;
  std::string problem;
};
Attribution attributeRegisters(const std::vector<PressMade>& presses,
                               const std::vector<LineRead>& lines);

} // namespace smoke
