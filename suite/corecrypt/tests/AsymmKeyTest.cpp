// Key pairs: generation, the key ID, revisions, passphrases and key text.
#include "KeyTestSupport.h"
#include "corecrypt/KeyRing.h"

#include <gtest/gtest.h>

#include <cstring>

using keytest::kNow;
using keytest::MakePair;

namespace {

class AsymmKey : public keytest::CheapKdf {};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The armored text of arbitrary record bytes, with a correct checksum.
std::string Armor(const std::string& bytes, corecrypt::KeyTextKind kind = corecrypt::KeyTextKind::Public) {
    return corecrypt::ArmorKeyText(kind, bytes);
}

std::string ParseError(const std::string& text) {
    std::string error;
    EXPECT_FALSE(corecrypt::ParsePublicKeyText(text, error));
    return error;
}

} // namespace

TEST_F(AsymmKey, GeneratedPairCarriesItsFieldsAndOpensWithItsPassphraseOnly) {
    auto key = MakePair("Anna Berg", "anna@example.org", kNow + 86400);
    ASSERT_TRUE(key);
    EXPECT_STREQ(key->GetUserNameA(), "Anna Berg");
    EXPECT_STREQ(key->GetEmail(), "anna@example.org");
    EXPECT_EQ(key->GetCreationTime(), kNow);
    EXPECT_EQ(key->GetExpireTime(), kNow + 86400);
    EXPECT_EQ(key->m_nSize, 256u);
    EXPECT_EQ(key->m_nRingPos, corecrypt::kNoRingPosition);
    EXPECT_EQ(key->GetKeyIDText().size(), 39u);
    EXPECT_EQ(key->m_nEnvelopLen, std::strlen(key->GetEnvelop()));
    EXPECT_EQ(std::string(key->GetEnvelop()).rfind("-----BEGIN QUILLMARK PRIVATE KEY-----\n", 0), 0u);

    corecrypt::LockedBytes secrets;
    std::string error;
    EXPECT_FALSE(key->Unlock("wrong", secrets, error));
    EXPECT_EQ(error, "Wrong passphrase.");
    EXPECT_EQ(secrets.size(), 0u);
    ASSERT_TRUE(key->Unlock("pass", secrets, error)) << error;
    EXPECT_EQ(secrets.size(), 64u);

    // The public half is the same key: same ID, and its text names a public key.
    auto pub = key->GetPublicKey();
    EXPECT_EQ(std::memcmp(pub->GetKeyIDPbyte(), key->GetKeyIDPbyte(), 16), 0);
    EXPECT_EQ(std::string(pub->GetEnvelop()).rfind("-----BEGIN QUILLMARK PUBLIC KEY-----\n", 0), 0u);
    auto parsed = corecrypt::ParsePublicKeyText(pub->GetEnvelop(), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->GetPublicRecordBytes(), pub->GetPublicRecordBytes());
}

TEST_F(AsymmKey, TwoPairsNeverShareAnIdAndSignaturesCheckAgainstTheRightKey) {
    auto a = MakePair("A", "a@x.org");
    auto b = MakePair("B", "b@x.org");
    EXPECT_NE(std::memcmp(a->GetKeyIDPbyte(), b->GetKeyIDPbyte(), 16), 0);
    unsigned char signature[64];
    std::string error;
    ASSERT_TRUE(a->Sign("pass", "hello", 5, signature, error)) << error;
    EXPECT_TRUE(corecrypt::VerifyEd25519(a->GetPublicRecord().signPublic,
                                         reinterpret_cast<const std::uint8_t*>("hello"), 5, signature));
    EXPECT_FALSE(corecrypt::VerifyEd25519(b->GetPublicRecord().signPublic,
                                          reinterpret_cast<const std::uint8_t*>("hello"), 5, signature));
    EXPECT_FALSE(corecrypt::VerifyEd25519(a->GetPublicRecord().signPublic,
                                          reinterpret_cast<const std::uint8_t*>("hellO"), 5, signature));
    EXPECT_FALSE(a->Sign("nope", "hello", 5, signature, error));
}

TEST_F(AsymmKey, RevisionKeepsTheIdAndSignsLaterEvenWithinTheSameSecond) {
    auto key = MakePair("Anna", "anna@example.org");
    std::uint8_t id[16];
    std::memcpy(id, key->GetKeyIDPbyte(), 16);
    const std::string before = key->GetPublicRecordBytes();
    std::string error;
    ASSERT_TRUE(key->Revise("pass", kNow + 1000, false, kNow, error)) << error;
    EXPECT_EQ(key->GetSignatureTime(), kNow + 1);
    EXPECT_EQ(key->GetExpireTime(), kNow + 1000);
    ASSERT_TRUE(key->Revise("pass", kNow + 1000, true, kNow + 50, error)) << error;
    EXPECT_EQ(key->GetRevocationTime(), kNow + 50);
    EXPECT_EQ(key->m_bRevoked, 1);
    EXPECT_EQ(std::memcmp(id, key->GetKeyIDPbyte(), 16), 0);
    EXPECT_NE(key->GetPublicRecordBytes(), before);
    // Both revisions verify; the revised private key still opens and still parses.
    EXPECT_TRUE(CPublicKey::FromRecord(before, true, error));
    EXPECT_TRUE(CPublicKey::FromRecord(key->GetPublicRecordBytes(), true, error)) << error;
    auto again = corecrypt::ParsePrivateKeyText(key->GetEnvelop(), error);
    ASSERT_TRUE(again) << error;
    corecrypt::LockedBytes secrets;
    EXPECT_TRUE(again->Unlock("pass", secrets, error)) << error;
    EXPECT_FALSE(key->Revise("wrong", 0, false, kNow, error));
    EXPECT_FALSE(key->Revise("pass", kNow - 5, false, kNow, error));
}

TEST_F(AsymmKey, ChangedPassphraseOpensAndTheOldOneNoLonger) {
    auto key = MakePair("Anna", "anna@example.org");
    std::string error;
    EXPECT_FALSE(key->ChangePassphrase("wrong", "new", error));
    EXPECT_FALSE(key->ChangePassphrase("pass", "", error));
    ASSERT_TRUE(key->ChangePassphrase("pass", "new", error)) << error;
    corecrypt::LockedBytes secrets;
    EXPECT_FALSE(key->Unlock("pass", secrets, error));
    EXPECT_TRUE(key->Unlock("new", secrets, error)) << error;
}

TEST_F(AsymmKey, GenerationRefusesBadIdentitiesExpiriesAndPassphrases) {
    std::string error;
    EXPECT_FALSE(CPrivateKey::Generate("", "a@b.org", kNow, 0, "p", error));
    EXPECT_FALSE(CPrivateKey::Generate("A\nB", "a@b.org", kNow, 0, "p", error));
    EXPECT_FALSE(CPrivateKey::Generate("A", "nobody", kNow, 0, "p", error));
    EXPECT_EQ(error, "The e-mail address \"nobody\" is not valid.");
    EXPECT_FALSE(CPrivateKey::Generate("A", "a@@b.org", kNow, 0, "p", error));
    EXPECT_FALSE(CPrivateKey::Generate("A", "a b@c.org", kNow, 0, "p", error));
    EXPECT_FALSE(CPrivateKey::Generate("A", "a@b.org", kNow, kNow, "p", error));
    EXPECT_EQ(error, "The expiry date must lie in the future.");
    EXPECT_FALSE(CPrivateKey::Generate("A", "a@b.org", kNow, 0, "", error));
    EXPECT_FALSE(CPrivateKey::Generate(std::string(257, 'n'), "a@b.org", kNow, 0, "p", error));
    EXPECT_FALSE(CPrivateKey::Generate("\xC3\x28", "a@b.org", kNow, 0, "p", error)); // broken UTF-8
    EXPECT_TRUE(CPrivateKey::Generate("Jos\xC3\xA9 \xE5\xB1\xB1", "jos\xC3\xA9@b.org", kNow, 0, "p", error))
        << error;
}

TEST_F(AsymmKey, KeyTextSurvivesMailAndChat) {
    auto key = MakePair("Anna", "anna@example.org")->GetPublicKey();
    std::string crlf;
    for (char c : std::string(key->GetEnvelop())) {
        if (c == '\n')
            crlf += "  \r";
        crlf += c;
    }
    std::string error;
    auto parsed =
        corecrypt::ParsePublicKeyText("Hi, here is my key:\r\n\r\n" + crlf + "\r\nBye\r\n-- \r\nAnna", error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->GetPublicRecordBytes(), key->GetPublicRecordBytes());
    // Empty lines inside the armor, as some mail programs add them.
    auto spaced = Replace(key->GetEnvelop(), "KEY-----\n", "KEY-----\n\n");
    EXPECT_TRUE(corecrypt::ParsePublicKeyText(spaced, error)) << error;
}

TEST_F(AsymmKey, EveryDamageToKeyTextIsRefusedWithItsReason) {
    auto pair = MakePair("Anna", "anna@example.org");
    auto other = MakePair("Bert", "bert@example.org");
    auto key = pair->GetPublicKey();
    const std::string text = key->GetEnvelop();
    const std::string record = key->GetPublicRecordBytes();

    EXPECT_EQ(ParseError(""), "No Quillmark key found in the text: the line \"-----BEGIN QUILLMARK PUBLIC "
                              "KEY-----\" or \"-----BEGIN QUILLMARK PRIVATE KEY-----\" is missing.");
    EXPECT_EQ(ParseError(Replace(text, "-----END QUILLMARK PUBLIC KEY-----\n", "")),
              "The key text is not complete: its end line is missing.");
    EXPECT_EQ(ParseError(
                  Replace(text, "-----END QUILLMARK PUBLIC KEY-----", "-----END QUILLMARK PRIVATE KEY-----")),
              "The key text is not complete: its end line is missing or wrong.");
    const auto checksumAt = text.find("\n=") + 1;
    EXPECT_EQ(ParseError(text.substr(0, checksumAt) + text.substr(text.find('\n', checksumAt) + 1)),
              "The key text has no checksum line.");
    // A character outside base64, and a changed base64 character (the checksum catches it).
    const auto bodyAt = text.find('\n') + 1;
    std::string bad = text;
    bad[bodyAt + 5] = '*';
    EXPECT_EQ(ParseError(bad), "The key text is damaged: it is not valid base64.");
    bad = text;
    bad[bodyAt + 5] = bad[bodyAt + 5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(ParseError(bad), "The key text is damaged: its checksum does not match.");
    bad = text;
    bad[checksumAt + 2] = bad[checksumAt + 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(ParseError(bad), "The key text is damaged: its checksum does not match.");

    // A changed field with a fresh checksum: the self-signature refuses it.
    corecrypt::PublicKeyRecord r = key->GetPublicRecord();
    for (auto change : {+[](corecrypt::PublicKeyRecord& x) { x.name = "Mallory"; },
                        +[](corecrypt::PublicKeyRecord& x) { x.email = "mallory@example.org"; },
                        +[](corecrypt::PublicKeyRecord& x) { x.expires = kNow + 99999; },
                        +[](corecrypt::PublicKeyRecord& x) { x.revoked = kNow + 5; }}) {
        corecrypt::PublicKeyRecord changed = r;
        change(changed);
        EXPECT_EQ(ParseError(Armor(corecrypt::EncodePublicRecord(changed))),
                  "The public key's signature does not match its contents: the key was changed or damaged.");
    }
    // Another key's signature, or a revocation stripped from a revoked key.
    corecrypt::PublicKeyRecord swapped = r;
    std::memcpy(swapped.signature, other->GetPublicRecord().signature, 64);
    EXPECT_NE(ParseError(Armor(corecrypt::EncodePublicRecord(swapped))).find("signature does not match"),
              std::string::npos);
    std::string error;
    ASSERT_TRUE(pair->Revise("pass", 0, true, kNow + 10, error)) << error;
    corecrypt::PublicKeyRecord unrevoked = pair->GetPublicRecord();
    unrevoked.revoked = 0;
    EXPECT_NE(ParseError(Armor(corecrypt::EncodePublicRecord(unrevoked))).find("signature does not match"),
              std::string::npos);

    // Truncated and extended records, an unknown version, and the wrong kind of key.
    EXPECT_EQ(ParseError(Armor(record.substr(0, record.size() - 1))),
              "The public key is damaged (signature).");
    EXPECT_EQ(ParseError(Armor(record.substr(0, 30))), "The public key is damaged (user name or e-mail).");
    EXPECT_EQ(ParseError(Armor(record + "x")), "The public key is damaged (bytes after the signature).");
    EXPECT_EQ(ParseError(Armor("\x02" + record.substr(1))),
              "The public key has an unknown format version (2).");
    EXPECT_EQ(ParseError(pair->GetEnvelop()), "The text holds a private key, not a public key.");
    EXPECT_FALSE(corecrypt::ParsePrivateKeyText(text, error));
    EXPECT_EQ(error, "The text holds a public key, not a private key.");
    EXPECT_EQ(ParseError(std::string(70000, 'A')), "The key text is too long to be a key.");
}

TEST_F(AsymmKey, ADamagedPrivateKeyNeverOpens) {
    auto key = MakePair("Anna", "anna@example.org");
    const std::string record = key->GetRecordBytes();
    std::string error;
    // A flipped bit in the sealed secrets or the tag: the passphrase no longer opens it.
    for (std::size_t back : {1u, 20u, 60u}) {
        std::string bad = record;
        bad[bad.size() - back] ^= 1;
        auto damaged = CPrivateKey::FromRecord(bad, true, error);
        ASSERT_TRUE(damaged) << error;
        corecrypt::LockedBytes secrets;
        EXPECT_FALSE(damaged->Unlock("pass", secrets, error));
    }
    // Another key's sealed secrets under this public record.
    auto other = MakePair("Bert", "bert@example.org");
    const std::string& o = other->GetRecordBytes();
    const std::string mixed = record.substr(0, record.size() - 80) + o.substr(o.size() - 80);
    auto mixedKey = CPrivateKey::FromRecord(mixed, true, error);
    ASSERT_TRUE(mixedKey) << error;
    corecrypt::LockedBytes secrets;
    EXPECT_FALSE(mixedKey->Unlock("pass", secrets, error));
    // A hostile key-stretching cost is refused before any work.
    std::string costly = record;
    const std::size_t costAt = 5 + key->GetPublicRecordBytes().size();
    costly[costAt] = 40;
    EXPECT_FALSE(CPrivateKey::FromRecord(costly, true, error));
    EXPECT_NE(error.find("The private key is damaged"), std::string::npos) << error;
    EXPECT_FALSE(CPrivateKey::FromRecord(record.substr(0, record.size() - 1), true, error));
    EXPECT_EQ(error, "The private key is damaged (truncated).");
}

TEST(KeyText, Base64IsStrict) {
    std::string out;
    EXPECT_TRUE(corecrypt::DecodeBase64("aGVsbG8=", out));
    EXPECT_EQ(out, "hello");
    EXPECT_FALSE(corecrypt::DecodeBase64("aGVsbG9=", out)); // stray bits
    EXPECT_FALSE(corecrypt::DecodeBase64("aGVsbG8", out));
    EXPECT_FALSE(corecrypt::DecodeBase64("aGV=bG8=", out));
    EXPECT_FALSE(corecrypt::DecodeBase64("aGVsbG8=====", out));
    EXPECT_FALSE(corecrypt::DecodeBase64("aGVs bG8", out));
}

TEST(KeyText, KeyIdIsShownInGroupsOfFour) {
    const std::uint8_t id[16] = {0x0F, 0x3A, 0x9C, 0x21, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAB, 0xCD};
    EXPECT_EQ(corecrypt::FormatKeyId(id), "0F3A 9C21 0001 0203 0405 0607 0809 ABCD");
}
