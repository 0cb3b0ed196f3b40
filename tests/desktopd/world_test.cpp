// desktopd's world: the records a client can add without end are kept to the last maxRecords.

#include "world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using desktopd::maxRecords;
using wire::Fields;

// Each test gets a fresh World, so records from one test never reach another.
class WorldRecords : public testing::Test {
protected:
  // The reply's fields, which come first among the messages.
  Fields ask(const Fields& request) {
    // Every request comes from the same {1, 4242}; the 4242 is what the activations and opens
    // lists report as each record's first field.
    std::vector<desktopd::Message> messages = world.handle({1, 4242}, request);
    EXPECT_FALSE(messages.empty());
    std::string line = messages.empty() ? "" : messages.front().line;
    // The reply's last character, the line's end, is cut off before decoding; an undecodable line
    // gives empty Fields, which fails any comparison. On an empty line size() - 1 wraps round, and
    // substr still yields the empty string.
    return wire::decodeLine(line.substr(0, line.size() - 1)).value_or(Fields{});
  }

  // The elements of a list reply of fieldsEach fields per element; empty when malformed.
  std::vector<Fields> listOf(const Fields& reply, std::size_t fieldsEach) {
    std::vector<Fields> elements;
    // A list reply is "ok", the element count, then count times fieldsEach fields: {"ok", "2", a,
    // b, c, d, e, f} with fieldsEach 3 passes, as (8 - 2) % 3 is 0 and 6 / 3 matches "2".
    if (reply.size() < 2 || reply[0] != "ok" || (reply.size() - 2) % fieldsEach != 0 ||
        reply[1] != std::to_string((reply.size() - 2) / fieldsEach)) {
      ADD_FAILURE() << "not a list of " << fieldsEach << "-field elements";
      return elements;
    }
    // Each element is the slice [first, first + fieldsEach) of the reply.
    for (std::size_t first = 2; first < reply.size(); first += fieldsEach) {
      elements.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(first),
                            reply.begin() + static_cast<std::ptrdiff_t>(first + fieldsEach));
    }
    return elements;
  }

  desktopd::World world;
};

TEST_F(WorldRecords, KeepTheLastToolStartsInOrder) {
  // Runs maxRecords + 1 times, one more than is kept, so the first record, index 0, must be the
  // one dropped.
  for (std::size_t index = 0; index <= maxRecords; ++index) {
    ASSERT_EQ(ask({"start-tool", "/bin/tool", "1", std::to_string(index)}),
              (Fields{"ok", "started"}));
  }
  std::vector<Fields> starts = listOf(ask({"launches"}), 3);
  ASSERT_EQ(starts.size(), maxRecords);
  for (std::size_t index = 0; index < maxRecords; ++index) {
    // Element index holds the start numbered index + 1, since start "0" was dropped and the rest
    // stay oldest first.
    ASSERT_EQ(starts[index], (Fields{"/bin/tool", "1", std::to_string(index + 1)})) << index;
  }
}

TEST_F(WorldRecords, KeepTheLastActivationRequestsInOrder) {
  for (std::size_t index = 0; index <= maxRecords; ++index) {
    // The pid sent is index + 1, so after the first request is dropped, element index holds index
    // + 2.
    ASSERT_EQ(ask({"activate", std::to_string(index + 1), "2"}), (Fields{"ok"}));
  }
  std::vector<Fields> requests = listOf(ask({"activations"}), 3);
  ASSERT_EQ(requests.size(), maxRecords);
  for (std::size_t index = 0; index < maxRecords; ++index) {
    ASSERT_EQ(requests[index], (Fields{"4242", std::to_string(index + 2), "2"})) << index;
  }
}

TEST_F(WorldRecords, KeepTheLastOpenRequestsInOrder) {
  for (std::size_t index = 0; index <= maxRecords; ++index) {
    ASSERT_EQ(ask({"open-application", "/Applications/" + std::to_string(index) + ".app"}),
              (Fields{"ok"}));
  }
  std::vector<Fields> requests = listOf(ask({"opens"}), 2);
  ASSERT_EQ(requests.size(), maxRecords);
  for (std::size_t index = 0; index < maxRecords; ++index) {
    ASSERT_EQ(requests[index],
              (Fields{"4242", "/Applications/" + std::to_string(index + 1) + ".app"}))
        << index;
  }
}

// Icons are kept by path: past maxRecords paths, the one set longest ago goes, and setting a
// path again makes it the newest.
TEST_F(WorldRecords, KeepTheIconsOfTheLastPathsSet) {
  // mkdtemp replaces the XXXXXX in the string's own buffer, so folderTemplate names the new folder
  // afterwards.
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "icons-XXXXXX").string();
  ASSERT_NE(mkdtemp(folderTemplate.data()), nullptr);
  std::filesystem::path folder = folderTemplate;
  auto file = [&](std::size_t index) { return (folder / std::to_string(index)).string(); };
  auto setIcon = [&](std::size_t index, const std::string& width) {
    return ask({"set-icon", file(index), width, "16"});
  };
  for (std::size_t index = 0; index <= maxRecords; ++index) {
    // Every path, the one at maxRecords included, exists before any icon is set.
    std::ofstream{file(index)};
  }

  for (std::size_t index = 0; index < maxRecords; ++index) {
    ASSERT_EQ(setIcon(index, "16"), (Fields{"ok", "yes"})) << index;
  }
  // Setting path 0 again makes it the newest while the count stays at maxRecords, so the next new
  // path, maxRecords, pushes out path 1, now the longest ago set.
  ASSERT_EQ(setIcon(0, "32"), (Fields{"ok", "yes"}));
  ASSERT_EQ(setIcon(maxRecords, "64"), (Fields{"ok", "yes"}));

  // An icon reply is "ok" with width and height; a path without a kept icon answers "ok" alone, as
  // path 1 does.
  EXPECT_EQ(ask({"icon", file(0)}), (Fields{"ok", "32", "16"}));
  EXPECT_EQ(ask({"icon", file(1)}), (Fields{"ok"}));
  EXPECT_EQ(ask({"icon", file(2)}), (Fields{"ok", "16", "16"}));
  EXPECT_EQ(ask({"icon", file(maxRecords - 1)}), (Fields{"ok", "16", "16"}));
  EXPECT_EQ(ask({"icon", file(maxRecords)}), (Fields{"ok", "64", "16"}));
  // An ASSERT failing above returns before this line and leaves the folder behind.
  std::filesystem::remove_all(folder);
}

} // namespace

namespace {

// How an application came to run is two flags of 0 or 1, and only one with a bundle can run the
// bundle's own executable; apps answers them as launched.
TEST(WorldApplications, TakeHowEachCameToRunAndRefuseWhatCannotBe) {
  // Unlike the fixture's ask, nothing is expected of the message count here; an empty reply is
  // caught per case below.
  desktopd::World world;
  const auto ask = [&](const wire::Writer& request) {
    std::vector<desktopd::Message> messages = world.handle({1, 4242}, request.fields());
    const std::string line = messages.empty() ? "" : messages.front().line;
    return wire::decodeLine(line.substr(0, line.size() - 1)).value_or(Fields{});
  };
  // Fields in order: "launch", the pid 7, an identifier, the optional bundle path, then the two
  // flags, which are fields 4 and 5 of the request.
  const auto launch = [](std::int64_t bundleExecutable, std::int64_t launchServices,
                         std::optional<std::string> bundlePath) {
    return wire::Writer()
        .text("launch")
        .integer(7)
        .optionalText("com.example.owner")
        .optionalText(bundlePath)
        .integer(bundleExecutable)
        .integer(launchServices);
  };
  const std::string owner = "/Applications/Owner.app";
  const std::vector<std::tuple<const char*, wire::Writer, bool>> cases = {
      {"launched by LaunchServices, its own executable", launch(1, 1, owner), true},
      {"started by exec", launch(1, 0, owner), true},
      {"another executable inside the bundle", launch(0, 1, owner), true},
      {"no bundle, so no bundle's executable", launch(0, 0, std::nullopt), true},
      {"its bundle's executable without a bundle", launch(1, 1, std::nullopt), false},
      {"a flag of 2", launch(2, 1, owner), false},
      {"a flag of -1", launch(1, -1, owner), false},
      {"the flags missing",
       wire::Writer().text("launch").integer(7).optionalText("x").optionalText(owner), false},
  };
  for (const auto& [name, request, taken] : cases) {
    const Fields reply = ask(request);
    ASSERT_FALSE(reply.empty()) << name;
    EXPECT_EQ(reply.front(), taken ? "ok" : "error") << name;
    if (taken) {
      // apps: ok, the count, then PID BUNDLE_ID? BUNDLE_PATH? and the two flags as launched.
      const Fields apps = ask(wire::Writer().text("apps"));
      // Every case launches pid 7, so the test requires apps to list a single application, 2 + 5
      // fields, after each accepted launch.
      ASSERT_EQ(apps.size(), 7u) << name;
      // The two flags as given in the request must come back unchanged as the last two fields.
      EXPECT_EQ((Fields{apps[5], apps[6]}), (Fields{request.fields()[4], request.fields()[5]}))
          << name;
    }
  }
}

} // namespace
