// The sign-in store: records in "sign-ins.json" (never a token), secrets in the secret store or, when it
// refuses them, in memory for the run, the records of the file that this application keeps, the change
// step, and git's configuration file that follows the list.
#include <gtest/gtest.h>

#include "src/sign_ins/git_config.h"
#include "src/sign_ins/git_credential_env.h"
#include "src/tests/sign_ins/sign_ins_fixture.h"
#include "tests/support/log_capture.h"

namespace velto::sign_ins {
namespace {

using test::read_file;
using test::test_provider;

class SignInStore : public test::SignInsTest {};

TEST_F(SignInStore, KeepsRecordsInTheFileAndTokensInTheSecretStore) {
  store_provider_sign_in("https://host", 1700000000, "access-1", "refresh-1");
  sign_ins().store().store_sign_in("https://someone@host", SignIn{TypedSignIn{"someone"}, std::nullopt}, "pw",
                                   std::nullopt);

  const std::string file = read_file(m_dir / "sign-ins.json");
  // The exact text is compared, so the layout and the order of the fields count too. Optional
  // values that are not set are left out and not written as null: the typed sign-in has no
  // "expiresAt".
  EXPECT_EQ(file, R"({
  "https://host": {
    "provider": {
      "authorizeUrl": "https://auth.example/authorize",
      "tokenUrl": "https://auth.example/token",
      "clientId": "client-1",
      "scopes": [
        "repo"
      ],
      "username": "oauth2"
    },
    "expiresAt": 1700000000
  },
  "https://someone@host": {
    "username": "someone"
  }
})");
  EXPECT_EQ(file.find("access-1"), std::string::npos);
  // A typed password sits under "#access" like a provider's token; there is no "#refresh" entry,
  // as none was given.
  EXPECT_EQ(m_secrets->entries(),
            (std::map<std::string, std::string>{{"https://host#access", "access-1"},
                                                {"https://host#refresh", "refresh-1"},
                                                {"https://someone@host#access", "pw"}}));
  EXPECT_EQ(sign_ins().store().list(),
            (std::vector<SignInStatus>{{"https://host", std::nullopt, true},
                                       {"https://someone@host", "someone", true}}));

  // The file reads back as it was written.
  auto records = read_sign_ins_file(file);
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_EQ(records->at("https://host"), (SignIn{test_provider(), 1700000000}));
  EXPECT_EQ(records->at("https://someone@host"), (SignIn{TypedSignIn{"someone"}, std::nullopt}));
}

TEST_F(SignInStore, ARefusingSecretStoreKeepsTheTokensForTheRun) {
  // From here on the secret store refuses its calls. store_sign_in still keeps the sign-in and
  // returns false to say that the tokens were not saved for good.
  m_secrets->fail(true);
  EXPECT_FALSE(sign_ins().store().store_sign_in("https://host", SignIn{test_provider(), std::nullopt},
                                                "access-1", "refresh-1"));
  // The last field is that same answer, kept for the list: false here, true where the secret store
  // took the tokens.
  EXPECT_EQ(sign_ins().store().list(), (std::vector<SignInStatus>{{"https://host", std::nullopt, false}}));
  auto stored = sign_ins().read_stored_credential("https://host");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "access-1");
  // The secret store is still failing, so the refresh token can only have come from memory.
  EXPECT_TRUE(std::holds_alternative<secret::Found>(sign_ins().store().read_refresh_token("https://host")));
  EXPECT_EQ(read_file(m_dir / "sign-ins.json").find("access-1"), std::string::npos);
}

TEST_F(SignInStore, AMissingAccessTokenForgetsTheRecordAndAFailingStoreKeepsIt) {
  test::LogCapture logs;
  store_provider_sign_in("https://host", std::nullopt, "access-1", "refresh-1");

  // A failing store does not prove that the token is gone; a locked keychain, for instance, may
  // open later. So there is no credential now, but the record stays and the listener hears
  // nothing.
  m_secrets->fail(true);
  EXPECT_FALSE(sign_ins().read_stored_credential("https://host"));
  EXPECT_TRUE(sign_ins().store().contains("https://host"));
  EXPECT_TRUE(changes().empty());
  // Only the start of the warning is compared, because the reason after it is the secret store's
  // own text.
  bool warned = false;
  for (const auto& record : logs.records())
    warned |=
        record.target == "sign_ins" && record.text.starts_with("keychain read for https://host failed: ");
  EXPECT_TRUE(warned);

  m_secrets->fail(false);
  // Removed directly from the secret store, past the sign-ins, so that the record remains without
  // its token. The store has to work again first, or the removal would fail as well.
  ASSERT_TRUE(m_secrets->remove("https://host#access").ok());
  // This time the store answers and has no token, so reading signs the key out: the record goes,
  // and so does the refresh token that was left.
  EXPECT_FALSE(sign_ins().read_stored_credential("https://host"));
  EXPECT_FALSE(sign_ins().store().contains("https://host"));
  EXPECT_TRUE(m_secrets->entries().empty());
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_TRUE(changes()[0].empty());
  // The file is written again with an empty object, so the record does not come back on the next
  // load.
  EXPECT_EQ(read_file(m_dir / "sign-ins.json"), "{}");
}

TEST_F(SignInStore, SigningOutAKeyThatIsNotStoredStillClearsItsAccounts) {
  // Secrets without a record, put there directly. Signing out must clear both, although the list
  // does not have the key.
  ASSERT_TRUE(m_secrets->set("https://host#access", "stale").ok());
  ASSERT_TRUE(m_secrets->set("https://host#refresh", "stale").ok());
  sign_ins().sign_out("https://host");
  EXPECT_TRUE(m_secrets->entries().empty());
  // The list was empty before and after, so there is no change to tell.
  EXPECT_TRUE(changes().empty());

  // With a record the same call does change the list, and the listener is told once.
  store_provider_sign_in("https://host", std::nullopt, "a", std::nullopt);
  sign_ins().sign_out("https://host");
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_TRUE(changes()[0].empty());
}

TEST_F(SignInStore, LoadsOnlyTheSignInsItMakes) {
  test::LogCapture logs;
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is loaded. Two entries are good: an unknown field is ignored, and a null "expiresAt" counts
  // as none. Three are not: an http origin, a provider with an http address, and a key with a
  // closing slash, which is not the normalized form.
  std::ofstream{m_dir / "sign-ins.json"} << R"({
    "http://host": {"username": "u"},
    "https://host": {"provider": {"authorizeUrl": "https://a/authorize", "tokenUrl": "https://a/token",
                     "clientId": "c", "scopes": [], "username": "oauth2", "unknown": 1}, "expiresAt": null},
    "https://plain": {"provider": {"authorizeUrl": "http://a/authorize", "tokenUrl": "https://a/token",
                      "clientId": "c", "scopes": [], "username": "oauth2"}},
    "https://someone@typed": {"username": "someone", "expiresAt": 5},
    "https://host/": {"username": "u"}
  })";
  const SignInRecords records = load_sign_ins(m_dir.path());
  std::vector<std::string> keys;
  for (const auto& [key, record] : records) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"https://host", "https://someone@typed"}));
  EXPECT_EQ(records.at("https://someone@typed").expires_at, 5);
  std::vector<std::string> left_out;
  for (const auto& record : logs.records())
    if (record.text.ends_with("not a sign-in Velto makes; left out")) left_out.push_back(record.text);
  // Five entries less the two kept: each one left out is logged once.
  EXPECT_EQ(left_out.size(), 3u);
}

TEST_F(SignInStore, AnUnreadableFileLoadsAsNoSignIns) {
  // Unlike an entry that is merely not wanted, any of these makes the whole file load as empty:
  // text that is not JSON, text after the object, missing provider fields, values of the wrong
  // type, and an array where an object belongs.
  const char* files[] = {
      "not json",
      R"({"https://host": {"username": "u"}} trailing)",
      R"({"https://host": {"provider": {"tokenUrl": "https://a/token"}}})",
      R"({"https://host": {"username": 5}})",
      R"({"https://host": {"username": "u", "expiresAt": "soon"}})",
      R"(["https://host"])",
  };
  for (const char* text : files) {
    std::ofstream{m_dir / "sign-ins.json", std::ios::trunc} << text;
    EXPECT_TRUE(load_sign_ins(m_dir.path()).empty()) << text;
  }
  // Here the directory itself does not exist, and that is no error either.
  EXPECT_TRUE(load_sign_ins(m_dir / "missing").empty());
}

TEST_F(SignInStore, TheChangeStepRewritesGitsConfigurationBeforeItTellsTheListener) {
  std::string config_when_told;
  // This replaces the fixture's listener, so changes() records nothing in this test. The file is
  // read inside the call, because reading it afterwards could not show which of the two steps came
  // first.
  sign_ins().set_change_listener([&](const std::vector<SignInStatus>&) {
    config_when_told = read_file(m_dir / git_credentials_file_name);
  });
  // Stored with b before a, while the configuration below lists a first: its order does not depend
  // on the order of signing in.
  store_provider_sign_in("https://host-b", std::nullopt, "b", std::nullopt);
  store_provider_sign_in("https://host-a", std::nullopt, "a", std::nullopt);
  sign_ins().store().store_sign_in("https://someone@host-c", SignIn{TypedSignIn{"someone"}, std::nullopt},
                                   "c", std::nullopt);
  // Storing alone neither writes the configuration nor calls the listener; this call does both.
  sign_ins().changed();

  // The "!" makes git run the value as a shell command, and the inner quotes keep a program path
  // with spaces in one piece.
  const std::string helper = "\thelper = \"!\\\"$VELTO_GIT_CREDENTIAL\\\" git-credential\"\n";
  const std::string header =
      "# Written by Velto; changes are overwritten. See ARCHITECTURE.md, \"Anmeldungen\".\n[credential]\n" +
      helper;
  // In a host's section the empty "helper =" clears the helpers git has collected so far, so that
  // none but Velto's is asked for that host. The general section has no such line and leaves other
  // helpers in place. The typed sign-in for someone@host-c gets no section of its own.
  EXPECT_EQ(config_when_told, header + "[credential \"https://host-a\"]\n\thelper =\n" + helper +
                                  "[credential \"https://host-b\"]\n\thelper =\n" + helper);
  // With no sign-ins the general section is still written, so the helper is asked for other hosts
  // as well.
  EXPECT_EQ(git_credentials_config_text({}), header);
}

}  // namespace
}  // namespace velto::sign_ins
