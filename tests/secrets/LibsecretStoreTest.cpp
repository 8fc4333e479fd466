/*
 * Tests the libsecret-backed secret store against a live Secret Service over D-Bus. It runs the
 * shared SecretStore contract, then checks that a saved token is one item any client finds by its
 * service and account attributes, that an overwrite keeps one item and an empty save deletes it,
 * how GError domains and codes map to SecretStatus values, and that a token saved through
 * SettingsStore is in no file under the home, XDG and temp folders. Store calls are waited on
 * through test::WaitedSecrets with a glib turn.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <map>

#include "contracts/SecretStoreContract.hpp"
#include "core/ApplicationIdentifier.hpp"
#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "settings/Keychain.hpp"
#include "settings/SettingsStore.hpp"
#include "support/GlibTurn.hpp"
#include "support/QtTestSupport.hpp"
#include "support/ScratchDirectory.hpp"
#include "support/Skip.hpp"

namespace plim::linux_desktop {
namespace {

struct LibsecretTraits {
    std::unique_ptr<SecretStore> make() {
        // Whether an item exists is asked over Qt's own bus connection, answered on its loop.
        test::ensureApplication(true);
        return std::make_unique<LibsecretStore>();
    }
    // The contract tests use this turn to wait for the store's answers.
    test::Turn turn() { return test::glibTurn(); }
};

}  // namespace
}  // namespace plim::linux_desktop

namespace plim::contracts {
// Runs every SecretStoreContract test against LibsecretStore, under the name Libsecret.
INSTANTIATE_TYPED_TEST_SUITE_P(Libsecret, SecretStoreContract,
                               ::testing::Types<linux_desktop::LibsecretTraits>);
}  // namespace plim::contracts

namespace plim::linux_desktop {
namespace {

// An item as any Secret Service client sees it, found by its attributes alone (no schema).
struct SeenItem {
    // Every attribute of the item, copied out of libsecret's hash table.
    std::map<std::string, std::string> attributes;
    // The content type stored with the secret value.
    std::string contentType;
    // The secret's exact bytes, taken with their length.
    std::string secret;
};

// Searches the default Secret Service directly, with no schema, matching on service and account
// just as any other client would.
std::vector<SeenItem> itemsAsOthersSeeThem(const std::string& account) {
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    // The table keeps only pointers and frees nothing, so the service string must live in a local
    // until the table is released.
    std::string service(applicationIdentifier);
    g_hash_table_insert(query, const_cast<char*>("service"), service.data());
    g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than the first; LOAD_SECRETS fills in the
    // values that secret_item_get_secret reads below.
    GList* found = secret_service_search_sync(
        nullptr, nullptr, query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    // The search is synchronous, so the query can be released as soon as it returns.
    g_hash_table_unref(query);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);

    std::vector<SeenItem> items;
    for (GList* node = found; node != nullptr; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        SeenItem seen;
        GHashTable* attributes = secret_item_get_attributes(item);
        GHashTableIter it;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&it, attributes);
        while (g_hash_table_iter_next(&it, &key, &value)) {
            seen.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        g_hash_table_unref(attributes);
        // With no loaded value, secret and contentType stay empty.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            // Assigning by length keeps every byte, including any zero bytes.
            seen.secret.assign(bytes, length);
            seen.contentType = secret_value_get_content_type(secret);
            secret_value_unref(secret);
        }
        items.push_back(std::move(seen));
    }
    // Frees the list and drops the reference held on each item.
    g_list_free_full(found, g_object_unref);
    return items;
}

class KeychainOnSecretService : public ::testing::Test {
protected:
    // Runs even after a failed assertion, so no test item stays in the service; the result is
    // ignored because the test may already have removed it.
    void TearDown() override { (void)keychain.removeToken(account); }
    LibsecretStore store;
    // Declared after store, so it is built with a store that already exists.
    test::WaitedSecrets keychain{store, test::glibTurn()};
    // An account of its own, so the test never meets a real token.
    const std::string account = "plim-test-" + Uuid::random().uuidString();
};

TEST_F(KeychainOnSecretService, SaveOverwriteReadBackAndDeleteAgainstTheRealService) {
    // Leading and trailing spaces plus multibyte UTF-8 bytes check that the token round-trips byte
    // for byte, untrimmed.
    const std::string first =
        "  sk-pr\xC3\xBC"
        "fung \xE2\x82\xAC\xF0\x9F\x8E\xA4 ";
    ASSERT_TRUE(keychain.save(first, account).ok());
    auto read = keychain.read(account);
    ASSERT_TRUE(read.ok()) << read.error().errorDescription();
    EXPECT_EQ(read.value(), first);

    // One item, shaped so that any client finds it by service and account.
    auto seen = itemsAsOthersSeeThem(account);
    ASSERT_EQ(seen.size(), 1u);
    // The exact attribute set, including the xdg:schema attribute that libsecret stores with the
    // schema name.
    EXPECT_EQ(seen[0].attributes,
              (std::map<std::string, std::string>{{"service", "io.plim.Plim"},
                                                  {"account", account},
                                                  {"xdg:schema", "io.plim.Plim.GenericPassword"}}));
    EXPECT_EQ(seen[0].secret, first);
    EXPECT_EQ(seen[0].contentType, "text/plain");

    // Overwriting replaces the value in place: one item still exists afterwards.
    ASSERT_TRUE(keychain.save("second", account).ok());
    EXPECT_EQ(keychain.read(account).value(), "second");
    EXPECT_EQ(itemsAsOthersSeeThem(account).size(), 1u);

    // An empty save deletes the item, so a read gives nullopt; a second empty save and a remove on
    // nothing both still succeed.
    ASSERT_TRUE(keychain.save("", account).ok());
    EXPECT_EQ(keychain.read(account).value(), std::nullopt);
    EXPECT_TRUE(itemsAsOthersSeeThem(account).empty());
    EXPECT_TRUE(keychain.save("", account).ok());
    EXPECT_TRUE(keychain.removeToken(account).ok());
}

TEST(SecretStatusFor, MapsEachKindOfFailureToItsStableStatus) {
    struct Case {
        GQuark domain;
        int code;
        SecretStatus expected;
    };
    // Each case is one failure domain and code with the status it must map to; unknown domains
    // fall to the same status as a generic D-Bus failure.
    const std::vector<Case> cases = {
        {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, -25291},
        {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, -25291},
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED, -25291},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, -25291},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, -25291},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, -25291},
        {G_SPAWN_EXIT_ERROR, 1, -25291},
        {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, -25308},
        {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, -25294},
        {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, -25294},
        {SECRET_ERROR, SECRET_ERROR_ALREADY_EXISTS, -25299},
        {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, -25293},
        {SECRET_ERROR, SECRET_ERROR_PROTOCOL, -26275},
        {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, -36},
        {G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, -36},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, -36},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, -128},
        {G_DBUS_ERROR, G_DBUS_ERROR_FAILED, -2070},
        {G_IO_ERROR, G_IO_ERROR_DBUS_ERROR, -2070},
        {g_quark_from_static_string("plim-unknown-domain"), 1, -2070},
    };
    for (const auto& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "failure");
        EXPECT_EQ(secretStatusFor(error), c.expected)
            << g_quark_to_string(c.domain) << " " << c.code;
        g_error_free(error);
    }
}

bool fileHolds(const std::filesystem::path& path, const std::string& needle) {
    return test::fileContents(path).find(needle) != std::string::npos;
}

// Regular files under `root` that hold `needle`; also reports how many files were read.
std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& root,
                                                const std::string& needle, int& filesRead) {
    std::vector<std::filesystem::path> holding;
    std::error_code error;
    auto options = std::filesystem::directory_options::skip_permission_denied;
    // Errors go to an error_code rather than exceptions, and the first one ends the walk;
    // unreadable directories are skipped.
    for (std::filesystem::recursive_directory_iterator it(root, options, error), end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        // Counted so the test can show it really read files and did not pass on an empty scan.
        ++filesRead;
        if (fileHolds(it->path(), needle)) holding.push_back(it->path());
    }
    return holding;
}

TEST(TokenSafety, AfterASaveTheTokenIsInTheSecretServiceAndInNoFile) {
    // The store writes the program's real account; never let that reach a user's keyring.
    PLIM_SKIP_UNLESS(std::getenv("PLIM_IN_DBUS_SESSION") != nullptr,
                     "needs the private keyring of scripts/desktop-session");
    test::ScratchDirectory scratch;
    QtUserDefaults defaults(scratch / "config" / "plim" / "plim.ini");
    LibsecretStore secrets;
    XdgAutostartLoginItem loginItem(scratch / "config" / "autostart" / "io.plim.Plim.desktop",
                                    "/usr/bin/plim");
    SettingsStore settings(defaults, secrets, loginItem);

    // A random token cannot already sit in any file by chance.
    const std::string token = "sk-" + Uuid::random().uuidString() + "-\xC3\xA9";
    settings.setBaseURL("http://localhost:8080/v1");
    const test::Turn turn = test::glibTurn();
    ASSERT_TRUE(test::savedAndWaited(settings, token, turn).ok());
    ASSERT_TRUE(settings.setLaunchAtLogin(true).ok());
    auto read = test::tokenWaited(settings, turn);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), token);
    // Shows the ini file is written and searchable, so the token's absence from it means
    // something.
    EXPECT_TRUE(fileHolds(scratch / "config" / "plim" / "plim.ini", "localhost:8080"));

    std::vector<std::filesystem::path> roots = {scratch.path()};
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR"}) {
        // Only variables that are set add a root to search.
        if (const char* value = std::getenv(variable)) roots.emplace_back(value);
    }
    int filesRead = 0;
    for (const auto& root : roots) {
        // Each root is searched for the whole token and for its UUID part alone, so a file holding
        // only part of it still fails.
        EXPECT_EQ(filesHolding(root, token, filesRead), std::vector<std::filesystem::path>{})
            << root;
        // Nor a part long enough to give it away.
        EXPECT_EQ(filesHolding(root, token.substr(3, 36), filesRead),
                  std::vector<std::filesystem::path>{})
            << root;
    }
    // The scratch folder alone holds at least the ini and autostart files, so fewer than two means
    // the scan did not run.
    EXPECT_GE(filesRead, 2);

    // Saving an empty token removes the item this test wrote.
    ASSERT_TRUE(test::savedAndWaited(settings, "", turn).ok());
    EXPECT_EQ(test::tokenWaited(settings, turn).value(), std::nullopt);
}

}  // namespace
}  // namespace plim::linux_desktop
