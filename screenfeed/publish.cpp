#include "publish.h"

#include "desktop/desktop.h"
#include "snapshot.h"

std::string last;

void publish() {
  std::optional<std::string> text = snapshotText(desktop::screens());
  // No screens, a value out of range, or the same layout as last: nothing to write.
  if (!text || *text == last) {
    return;
  }
  // Replaced before the write, so a line that could not be delivered is not written again.
  last = *text;
  if (!desktop::writeStandardOutput(*text + '\n')) {
    // The reader has gone: nobody is left to publish to.
    desktop::endProcess(0);
  }
}
