// qmkey as a user runs it: generate, list, export, import, delete and passwd through the real
// program, each test in its own home.
#include "TestSupport.h"
#include "corecrypt/KeyRing.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using qmtest::ProcessResult;
using qmtest::ProgramPath;

namespace {

class Qmkey : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qmtest::MakeTempDir("qmkey");
        qmtest::WriteFile(dir + "/pw", "first pass\n");
        qmtest::WriteFile(dir + "/pw2", "second pass\r\n");
    }

    // Runs qmkey; `home` names another user's data and settings folders below the test's folder.
    ProcessResult Run(const std::vector<std::string>& args, const std::string& input = {},
                      const std::string& home = "me") {
        const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/" + home + "/data",
                                              "XDG_CONFIG_HOME=" + dir + "/" + home + "/config"};
        return qmtest::RunProgram(ProgramPath("qmkey"), args, input, env);
    }

    ProcessResult Generate(const std::string& name, const std::string& email,
                           const std::string& home = "me") {
        return Run({"generate", "--name", name, "--email", email, "--passphrase-file", dir + "/pw"}, {},
                   home);
    }

    QJsonArray List(const std::vector<std::string>& extra = {}, const std::string& home = "me") {
        std::vector<std::string> args{"list", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = Run(args, {}, home);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
    }

    static void ExpectOneLineError(const ProcessResult& r, const std::string& text) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "qmkey: " + text + "\n");
    }

    std::string dir;
};

} // namespace

TEST_F(Qmkey, GeneratedPairIsListedAsOwnInBothRingsAndMovesToAnotherUserByItsText) {
    const auto gen = Generate("Anna Berg", "anna@example.org");
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    EXPECT_EQ(gen.out.rfind("Generated key pair ", 0), 0u) << gen.out;

    const QJsonArray publics = List();
    ASSERT_EQ(publics.size(), 1);
    const QJsonObject key = publics[0].toObject();
    EXPECT_EQ(key["name"].toString(), "Anna Berg");
    EXPECT_EQ(key["email"].toString(), "anna@example.org");
    EXPECT_EQ(key["keyId"].toString().size(), 32);
    EXPECT_EQ(key["expires"].toInteger(), 0);
    EXPECT_GT(key["created"].toInteger(), 1700000000);
    EXPECT_EQ(key["size"].toInt(), 256);
    EXPECT_EQ(key["synchronized"].toString(), "Own");
    EXPECT_TRUE(key["own"].toBool());
    EXPECT_FALSE(key["revoked"].toBool());
    EXPECT_EQ(key["position"].toInt(), 0);
    const QJsonArray privates = List({"--private"});
    ASSERT_EQ(privates.size(), 1);
    EXPECT_EQ(privates[0].toObject()["keyId"], key["keyId"]);

    // The public key, exported to a file and imported by someone else, is not theirs.
    const std::string id = key["keyId"].toString().toStdString();
    ASSERT_EQ(Run({"export", id.substr(16), "-o", dir + "/anna.txt"}).exitCode, 0);
    const auto imported = Run({"import", dir + "/anna.txt"}, {}, "bert");
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const QJsonArray theirs = List({}, "bert");
    ASSERT_EQ(theirs.size(), 1);
    EXPECT_EQ(theirs[0].toObject()["keyId"], key["keyId"]);
    EXPECT_FALSE(theirs[0].toObject()["own"].toBool());
    EXPECT_EQ(theirs[0].toObject()["synchronized"].toString(), "Not synchronized");
    EXPECT_TRUE(List({"--private"}, "bert").isEmpty());

    // The private key through standard input makes the pair whole on another machine of Anna's.
    const auto secret = Run({"export", "--private", "ANNA@example.org"});
    ASSERT_EQ(secret.exitCode, 0);
    EXPECT_NE(secret.out.find("-----BEGIN QUILLMARK PRIVATE KEY-----"), std::string::npos);
    ASSERT_EQ(Run({"import", "-"}, "pasted:\r\n" + secret.out, "laptop").exitCode, 0);
    EXPECT_EQ(List({}, "laptop")[0].toObject()["synchronized"].toString(), "Own");
    EXPECT_EQ(List({"--private"}, "laptop").size(), 1);
}

TEST_F(Qmkey, DeletingAPairTakesBothHalvesAndNeedsConsent) {
    ASSERT_EQ(Generate("Own", "own@example.org").exitCode, 0);
    ASSERT_EQ(Generate("Other", "other@example.org", "other").exitCode, 0);
    ASSERT_EQ(Run({"import", "-"}, Run({"export", "other@example.org"}, {}, "other").out).exitCode, 0);
    ASSERT_EQ(List().size(), 2);
    ASSERT_EQ(List({"--private"}).size(), 1);

    ExpectOneLineError(Run({"delete", "own@example.org"}),
                       "nothing deleted: give --yes when no terminal can ask");
    EXPECT_EQ(List().size(), 2);
    const auto gone = Run({"delete", "own@example.org", "--yes"});
    ASSERT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_EQ(gone.out.rfind("Deleted key pair ", 0), 0u);
    const QJsonArray left = List();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].toObject()["email"].toString(), "other@example.org");
    EXPECT_TRUE(List({"--private"}).isEmpty());
}

TEST_F(Qmkey, KeysAreNamedByIdTailOrEmailAndAmbiguityIsRefused) {
    ASSERT_EQ(Generate("One", "same@example.org").exitCode, 0);
    ASSERT_EQ(Generate("Two", "same@example.org").exitCode, 0);
    ExpectOneLineError(Run({"export", "same@example.org"}),
                       "2 keys in the public key ring match \"same@example.org\"; give the key ID.");
    ExpectOneLineError(Run({"export", "nobody@example.org"}),
                       "No key in the public key ring matches \"nobody@example.org\".");
    const std::string id = List()[1].toObject()["keyId"].toString().toStdString();
    std::string spaced;
    for (std::size_t i = 0; i < id.size(); i += 4)
        spaced += (i ? " " : "") + id.substr(i, 4);
    const auto full = Run({"export", spaced});
    const auto tail = Run({"export", id.substr(16)});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(full.out, tail.out);
    EXPECT_NE(full.out, Run({"export", List()[0].toObject()["keyId"].toString().toStdString()}).out);
}

TEST_F(Qmkey, ImportRefusesDamagedTextAndLeavesTheRingAsItWas) {
    ASSERT_EQ(Generate("Anna", "anna@example.org").exitCode, 0);
    const std::string text = Run({"export", "anna@example.org"}).out;
    ASSERT_EQ(Run({"delete", "anna@example.org", "--yes"}).exitCode, 0);
    const std::string ringPath = dir + "/me/data/Quillmark/pubring.qkr";
    const std::string ring = qmtest::ReadFile(ringPath);
    ASSERT_FALSE(ring.empty());
    std::string damaged = text;
    damaged[60] = damaged[60] == 'A' ? 'B' : 'A';
    ExpectOneLineError(Run({"import", "-"}, damaged),
                       "The key text is damaged: its checksum does not match.");
    ExpectOneLineError(Run({"import", "-"}, text.substr(0, text.size() / 2)),
                       "The key text is not complete: its end line is missing.");
    ExpectOneLineError(Run({"import", dir + "/missing.txt"}),
                       "cannot read " + dir + "/missing.txt: File does not exist.");
    EXPECT_EQ(qmtest::ReadFile(ringPath), ring);
    ASSERT_EQ(Run({"import", "-"}, text).exitCode, 0);
    EXPECT_EQ(List().size(), 1);
}

TEST_F(Qmkey, PasswdChangesThePassphraseAndAWrongOneChangesNothing) {
    ASSERT_EQ(Generate("Anna", "anna@example.org").exitCode, 0);
    ExpectOneLineError(Run({"passwd", "anna@example.org", "--old-passphrase-file", dir + "/pw2",
                            "--passphrase-file", dir + "/pw"}),
                       "Wrong passphrase.");
    const auto changed = Run({"passwd", "anna@example.org", "--old-passphrase-file", dir + "/pw",
                              "--passphrase-file", dir + "/pw2"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    // The old passphrase no longer opens the key; the new one (read without its CR LF) does.
    ExpectOneLineError(Run({"passwd", "anna@example.org", "--old-passphrase-file", dir + "/pw",
                            "--passphrase-file", dir + "/pw"}),
                       "Wrong passphrase.");
    EXPECT_EQ(Run({"passwd", "anna@example.org", "--old-passphrase-file", dir + "/pw2", "--passphrase-file",
                   dir + "/pw"})
                  .exitCode,
              0);
}

TEST_F(Qmkey, ARingOfTheEarlierLayoutIsConvertedOnTheWayAndKeptAsABackup) {
    ASSERT_EQ(Generate("Old", "old@example.org", "other").exitCode, 0);
    std::string error;
    auto key = corecrypt::ParsePublicKeyText(Run({"export", "old@example.org"}, {}, "other").out, error);
    ASSERT_TRUE(key) << error;
    const std::string& record = key->GetRecordBytes();
    std::string old = std::string("QMKR\x01\x01", 6) + std::string("\0\0\0\x01", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        old.push_back(static_cast<char>(record.size() >> shift));
    old += record;
    const std::string ring = dir + "/me/data/Quillmark/pubring.qkr";
    qmtest::WriteFile(ring, old);
    const QJsonArray listed = List();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject()["email"].toString(), "old@example.org");
    EXPECT_EQ(qmtest::ReadFile(ring + ".v1.bak"), old);
    EXPECT_NE(qmtest::ReadFile(ring), old);

    // A damaged old ring is neither converted nor listed.
    qmtest::WriteFile(ring, old.substr(0, old.size() - 5));
    ExpectOneLineError(Run({"list"}),
                       "The key rings could not be converted to the current format: The public key "
                       "ring is damaged (record length). (" +
                           ring + ")");
    EXPECT_EQ(qmtest::ReadFile(ring), old.substr(0, old.size() - 5));
}

TEST_F(Qmkey, EveryVerbAnswersHelpAndMistakesGetOneLine) {
    for (const char* verb : {"list", "generate", "export", "import", "delete", "passwd"}) {
        const auto r = Run({verb, "--help"});
        EXPECT_EQ(r.exitCode, 0) << verb;
        EXPECT_EQ(r.out.rfind(std::string("Usage: qmkey ") + verb, 0), 0u) << r.out;
    }
    const auto all = Run({"--help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_NE(all.out.find("qmkey passwd KEY"), std::string::npos);
    ExpectOneLineError(Run({"sign"}), "unknown verb \"sign\" (see qmkey --help)");
    ExpectOneLineError(Run({"generate", "--name", "A"}), "generate needs --name and --email");
    ExpectOneLineError(Run({"generate", "--name", "A", "--email", "a@b.org", "--expires", "2001-01-01",
                            "--passphrase-file", dir + "/pw"}),
                       "The expiry date must lie in the future.");
    ExpectOneLineError(Run({"generate", "--name", "A", "--email", "a@b.org", "--expires", "soon"}),
                       "--expires needs a date YYYY-MM-DD or never, not \"soon\"");
    ExpectOneLineError(Run({"generate", "--name", "A", "--email", "a@b.org"}),
                       "no terminal to ask the passphrase on; give it with a passphrase file");
    ExpectOneLineError(Run({"list", "--public", "--private"}), "give --public or --private, not both");
    ExpectOneLineError(Run({"list", "--fast"}), "unknown option --fast (see qmkey list --help)");
    EXPECT_TRUE(List().isEmpty());
}
