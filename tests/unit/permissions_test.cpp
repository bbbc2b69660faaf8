// src-shell/permissions.json against the command table: the own commands it grants are the table's
// rows, no more and no fewer, so a new row cannot ship without its grant and a grant cannot outlive
// its row. The rows are read at run time from command_rows().
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// Rows that no page may call on purpose, each with the reason. None today; a row listed here must
// not be granted.
const std::map<std::string, std::string> kDeliberatelyUngranted = {};

nlohmann::json permission_document() {
    const char* source = std::getenv("CORVANTA_SOURCE_DIR");
    if (!source) {
        ADD_FAILURE() << "CORVANTA_SOURCE_DIR is not set";
        return {};
    }
    const auto text =
        testing::read_file(platform::path_from_text(source) / "src-shell" / "permissions.json");
    auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) ADD_FAILURE() << "permissions.json is not JSON";
    return document;
}

TEST(Permissions, OwnCommandsGrantedAreExactlyTheCommandRows) {
    const auto document = permission_document();
    const auto* granted_list = document.is_object() && document.contains("ownCommands")
                                   ? &document["ownCommands"]
                                   : nullptr;
    ASSERT_TRUE(granted_list && granted_list->contains("commands") && (*granted_list)["commands"].is_array())
        << "permissions.json has no ownCommands.commands list";

    std::set<std::string> granted;
    for (const auto& entry : (*granted_list)["commands"]) {
        ASSERT_TRUE(entry.is_string()) << "not a command name: " << entry.dump();
        EXPECT_TRUE(granted.insert(entry.get<std::string>()).second) << "granted twice: " << entry.dump();
    }
    std::set<std::string> rows;
    for (const auto& row : command_rows()) rows.insert(std::string(row.name));

    for (const auto& name : granted) {
        EXPECT_TRUE(rows.contains(name)) << "permissions.json grants " << name << ", which is no command row";
        EXPECT_FALSE(kDeliberatelyUngranted.contains(name)) << name << " is granted but listed as ungranted";
    }
    for (const auto& name : rows) {
        EXPECT_TRUE(granted.contains(name) || kDeliberatelyUngranted.contains(name))
            << "the command row " << name << " is granted nowhere in permissions.json";
    }
    for (const auto& [name, reason] : kDeliberatelyUngranted)
        EXPECT_TRUE(rows.contains(name)) << name << " is listed as ungranted (" << reason << ") but is no row";
}

}  // namespace
}  // namespace corvanta
