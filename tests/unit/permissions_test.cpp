// src-shell/permissions.json against the command table: the own commands it grants (to every page or
// to local pages only) are the table's rows, no more and no fewer, so a new row cannot ship without its grant and a grant cannot outlive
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

// The command names of one grant of the document (ownCommands or localCommands), each once.
std::set<std::string> granted_in(const nlohmann::json& document, const char* grant) {
    std::set<std::string> granted;
    const auto* list = document.is_object() && document.contains(grant) ? &document[grant] : nullptr;
    if (!list || !list->contains("commands") || !(*list)["commands"].is_array()) {
        ADD_FAILURE() << "permissions.json has no " << grant << ".commands list";
        return granted;
    }
    for (const auto& entry : (*list)["commands"]) {
        EXPECT_TRUE(entry.is_string()) << "not a command name: " << entry.dump();
        if (entry.is_string()) {
            EXPECT_TRUE(granted.insert(entry.get<std::string>()).second) << "granted twice: " << entry.dump();
        }
    }
    return granted;
}

TEST(Permissions, OwnCommandsGrantedAreExactlyTheCommandRows) {
    const auto document = permission_document();
    const auto both = granted_in(document, "ownCommands");
    const auto local = granted_in(document, "localCommands");
    // A local command granted to every page too would reach the dashboard.
    for (const auto& name : local) EXPECT_FALSE(both.contains(name)) << name << " is granted to local pages and to all";
    ASSERT_TRUE(document["localCommands"].contains("pages"));
    EXPECT_EQ(document["localCommands"]["pages"], nlohmann::json::array({"local"}));

    std::set<std::string> granted = both;
    granted.insert(local.begin(), local.end());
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
