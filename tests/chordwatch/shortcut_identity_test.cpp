// The codes that the shortcut is registered and heard by. The virtual desktop compares them
// only with themselves, so a byte-swapped code would pass unseen there, while on a Mac no press
// would ever reach the handler: the values are checked here against Carbon's spelling.

#include "shortcut_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortcutIdentity, FourCharacterCodesPutTheFirstLetterInTheMostSignificantByte) {
  EXPECT_EQ(shortcutID.signature, 0x43485244u); // 'CHRD'
  EXPECT_EQ(shortcutID.id, 1u);
  EXPECT_EQ(eventType.eventClass, 0x6B657962u); // 'keyb', kEventClassKeyboard
  EXPECT_EQ(eventType.eventKind, 5u);           // kEventHotKeyPressed
}

} // namespace
