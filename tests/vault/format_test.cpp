// The vault's byte-level formats: Base64, associated data, the cipher, the
// header and the plaintext readers and writers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vault/crypto.h"
#include "vault/entry_json.h"
#include "vault/vault_file.h"

namespace tavix::vault {
namespace {

// Takes any byte string, sealed data included, since it copies by range and does not stop at a
// zero byte.
SecretBytes bytes(std::string_view s) { return SecretBytes(s.begin(), s.end()); }

TEST(VaultBase64, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover every remainder modulo 3, and so no padding, one sign and two.
  for (std::string_view raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::string enc = base64_encode(bytes(raw));
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec.ok()) << enc;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), raw);
  }
  EXPECT_EQ(base64_encode(bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(bytes("fo")), "Zm8=");
  // Beside missing, misplaced or surplus padding and characters outside the alphabet, two rows
  // have stray low bits. In "Zm9=" the 9 stands for 61, binary 111101, whose last two bits belong
  // to no byte and must be zero; "Zm8=" is the one accepted spelling. "Zh==" fails likewise on its
  // last four bits.
  for (std::string_view bad : {"Zm8", "Zm9vYg", "Zm9=vYg=", "Zm9vYm=y", "Zm9v YmFy", "Zm9vYmF-",
                               "Zm9=", "Zh==", "Zm8==", "====", "Zg=A"}) {
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
  }
  // A 16-byte salt without its padding is refused.
  std::string salt = base64_encode(SecretBytes(16, 7));
  // 16 bytes need 22 characters and two padding signs, so cutting at 22 removes exactly the
  // padding.
  ASSERT_EQ(salt.size(), 24u);
  EXPECT_TRUE(salt.ends_with("=="));
  EXPECT_FALSE(base64_decode(salt.substr(0, 22)).ok());
}

// The tag covers this text, so a change to the prefix, a separator or the order of the values
// would make existing vaults answer with a wrong password.
TEST(VaultCrypto, AssociatedDataIsPinned) {
  // Every vault on disk depends on these bytes.
  EXPECT_EQ(vault_aad(1, "argon2id", 65536, 3, 4, "9tWGVlqJ7CfrSTPtNi2Blw=="),
            "TavixDock-vault|v1|argon2id|65536|3|4|9tWGVlqJ7CfrSTPtNi2Blw==");
}

// Argon2 needs at least 8 units of memory per lane: with two lanes, 8 is refused and 16 is just
// enough. Zero passes or lanes get the same error.
TEST(VaultCrypto, DeriveChecksParametersBeforeRunning) {
  SecretBytes salt(16, 1);
  struct Case {
    std::uint32_t m, t, p;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {8, 1, 1, nullptr},
      {8, 1, 2, "口令库参数不合法"},  // below 8 × lanes
      {7, 1, 1, "口令库参数不合法"},
      {8, 0, 1, "口令库参数不合法"},
      {8, 1, 0, "口令库参数不合法"},
      {16, 1, 2, nullptr},
  };
  for (const Case& c : cases) {
    auto k = derive_vault_key("pw", salt, c.m, c.t, c.p);
    if (c.error) {
      ASSERT_FALSE(k.ok());
      EXPECT_EQ(k.error(), c.error);
    } else {
      ASSERT_TRUE(k.ok()) << k.error();
      EXPECT_EQ(k->size(), 32u);
    }
  }
  // libargon2 refuses a salt under 8 bytes: the computation itself fails.
  auto short_salt = derive_vault_key("pw", SecretBytes(4, 1), 8, 1, 1);
  // The salt's length is not among the checked parameters, so the message is that of a failed
  // derivation and not of illegal parameters.
  ASSERT_FALSE(short_salt.ok());
  EXPECT_EQ(short_salt.error(), "派生根密钥失败");
  // Same inputs, same key; another password, another key.
  EXPECT_EQ(*derive_vault_key("pw", salt, 8, 1, 1), *derive_vault_key("pw", salt, 8, 1, 1));
  // Unlocking depends on this repeatability: the key is not stored and has to be derived again
  // from the password and the header.
  EXPECT_NE(*derive_vault_key("pw", salt, 8, 1, 1), *derive_vault_key("pX", salt, 8, 1, 1));
}

TEST(VaultCrypto, SealAndOpen) {
  SecretBytes key(32, 9), nonce(12, 3);
  auto ct = encrypt_vault(key, nonce, "{\"entries\":[]}", "aad");
  ASSERT_TRUE(ct.ok());
  // The ciphertext is as long as the plaintext, 14 bytes, followed by the 16-byte tag.
  EXPECT_EQ(ct->size(), 14u + 16u);
  EXPECT_EQ(base64_encode(bytes(*ct)).size(), 40u);
  auto pt = decrypt_vault(key, nonce, *ct, "aad");
  ASSERT_TRUE(pt.ok());
  EXPECT_EQ(std::string(pt->begin(), pt->end()), "{\"entries\":[]}");

  // Any change to key, associated data, ciphertext or tag fails the same way.
  EXPECT_EQ(decrypt_vault(key, nonce, *ct, "aaD").error(), "主密码不正确");
  EXPECT_EQ(decrypt_vault(SecretBytes(32, 8), nonce, *ct, "aad").error(), "主密码不正确");
  // The first and last ciphertext bytes (0 and 13) and the last byte of the tag (29).
  for (std::size_t i : {std::size_t(0), std::size_t(13), ct->size() - 1}) {
    std::string bad = *ct;
    bad[i] ^= 1;
    EXPECT_EQ(decrypt_vault(key, nonce, bad, "aad").error(), "主密码不正确") << i;
  }
  // 15 bytes cannot even hold a tag. Such input must be refused before a tag is split off, and
  // with the same answer as a failed check.
  EXPECT_EQ(decrypt_vault(key, nonce, ct->substr(0, 15), "aad").error(), "主密码不正确");
  // A key of the wrong length is a mistake in the caller, not in the password, so it has its own
  // message for both opening and sealing.
  EXPECT_EQ(decrypt_vault(SecretBytes(31, 9), nonce, *ct, "aad").error(), "密钥长度不对");
  EXPECT_EQ(encrypt_vault(SecretBytes(16, 9), nonce, "x", "aad").error(), "密钥长度不对");
}

TEST(VaultHeader, WritesTheExactPrettyForm) {
  // Only the three texts are set; the version, kdf and costs written below are the defaults of the
  // type.
  VaultFile f;
  f.salt = "S";
  f.nonce = "N";
  f.ct = "C";
  EXPECT_EQ(write_vault_file(f),
            "{\n  \"version\": 1,\n  \"kdf\": \"argon2id\",\n  \"mCost\": 65536,\n"
            "  \"tCost\": 3,\n  \"pCost\": 4,\n  \"salt\": \"S\",\n  \"nonce\": \"N\",\n"
            "  \"ct\": \"C\"\n}");
  // The second header has an unknown version and kdf and zero costs, yet must survive the round
  // trip. Writer and parser deal with form only; whether the values are usable is decided when the
  // vault is opened.
  for (const VaultFile& h : {f, VaultFile{2, "x", 0, 0, 0, "s", "n", "c"}}) {
    auto back = parse_vault_file(write_vault_file(h));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, h);
  }
}

TEST(VaultHeader, ReadingRules) {
  // A header may also be an array, read in the order version, kdf, mCost, tCost, pCost, salt,
  // nonce, ct. A short array leaves the rest at their defaults, but a ninth value is refused.
  // Costs must be plain integers up to 4294967295, so even 1.0 and 1e3 fail. Unknown members are
  // skipped, while a repeated one is an error.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"  {\"salt\":\"x\", \"other\": {\"deep\": [1, null, \"y\"]}}\n", true},
      {"[2, \"k\", 1, 2, 3, \"s\", \"n\", \"c\"]", true},
      {"[1]", true},
      {"[1, \"k\", 1, 2, 3, \"s\", \"n\", \"c\", 9]", false},
      {"{\"salt\":\"a\",\"salt\":\"b\"}", false},
      {"{\"version\":1,}", false},
      {"{} x", false},
      {"{} {}", false},
      {"{\"mCost\":-1}", false},
      {"{\"mCost\":1.5}", false},
      {"{\"mCost\":1e3}", false},
      {"{\"tCost\":1.0}", false},
      {"{\"mCost\":4294967295}", true},
      {"{\"mCost\":4294967296}", false},
      {"{\"kdf\":null}", false},
      {"\"argon2id\"", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_vault_file(c.text).ok(), c.ok) << c.text;
  auto d = parse_vault_file("{}");
  EXPECT_EQ(d->version, 1u);
  EXPECT_EQ(d->kdf, "argon2id");
  EXPECT_EQ(d->m_cost, 65536u);
  EXPECT_EQ(d->t_cost, 3u);
  EXPECT_EQ(d->p_cost, 4u);
  EXPECT_EQ(d->salt, "");
  // Three values fill version, kdf and mCost; tCost keeps its default of 3.
  auto a = parse_vault_file("[2, \"k\", 5]");
  EXPECT_EQ(a->version, 2u);
  EXPECT_EQ(a->kdf, "k");
  EXPECT_EQ(a->m_cost, 5u);
  EXPECT_EQ(a->t_cost, 3u);
}

TEST(VaultPlaintext, EntryReadingRules) {
  // Missing members take defaults; unknown ones are skipped.
  auto r = parse_vault_plaintext(R"({"x":[{"y":1}],"entries":[{"title":"T","zz":{"a":[1,2]}}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(view((*r)[0].title), "T");
  EXPECT_EQ((*r)[0].created, 0u);
  EXPECT_TRUE((*r)[0].tags.empty());

  // Positional: eleven values leave the stamps at 0; fourteen is too many.
  auto eleven = parse_vault_plaintext(
      R"({"entries":[["i","t","u","p","l","n","g",["x"],true,"o",[["f","v",true]]]]})");
  ASSERT_TRUE(eleven.ok()) << eleven.error();
  // The eleven values run from id to fields in the writer's order. The fourth is the password, and
  // the nested array is one field as name, value and hidden.
  const Entry& e = (*eleven)[0];
  EXPECT_EQ(view(e.password), "p");
  EXPECT_TRUE(e.fav);
  ASSERT_EQ(e.fields.size(), 1u);
  EXPECT_TRUE(e.fields[0].hidden);
  EXPECT_EQ(e.created, 0u);
  EXPECT_EQ(e.updated, 0u);

  // An entry has thirteen members, so the first row is one too long. The rest cover wrong types,
  // which are not converted, repeated members at each level, a lone surrogate, a byte that is not
  // UTF-8, and text after the document.
  const char* bad[] = {
      R"({"entries":[["i","t","u","p","l","n","g",[],true,"o",[],1,2,3]]})",
      R"({"entries":[{"created":-1}]})",
      R"({"entries":[{"created":1.5}]})",
      R"({"entries":[{"title":null}]})",
      R"({"entries":[{"fav":"true"}]})",
      R"({"entries":[{"title":"a","title":"b"}]})",
      R"({"entries":[],"entries":[]})",
      R"({"entries":[{"fields":[{"name":"a","name":"b"}]}]})",
      R"({"entries":[{"tags":["a",1]}]})",
      R"({"entries":[{"title":"\ud800"}]})",
      "{\"entries\":[{\"title\":\"\xff\"}]}",
      R"({"entries":[]} [])",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_vault_plaintext(b).ok()) << b;
  // A document without entries counts as an empty vault.
  EXPECT_TRUE(parse_vault_plaintext("{}")->empty());
  // The last two escapes are a surrogate pair and must join into one character, U+1F600.
  EXPECT_EQ(view(parse_vault_plaintext(R"({"entries":[{"title":"\u00e9\ud83d\ude00"}]})")->at(0).title),
            "é😀");
}

TEST(VaultPlaintext, NestingLimit) {
  // The outer object is one level, so depth 128 means 127 brackets inside it.
  auto nested = [](int depth) {
    // depth counts every object and array, the outer document included
    std::string inner;
    for (int i = 0; i < depth - 1; ++i) inner += '[';
    for (int i = 0; i < depth - 1; ++i) inner += ']';
    return "{\"x\":" + inner + "}";
  };
  EXPECT_TRUE(parse_vault_plaintext(nested(128)).ok());
  EXPECT_FALSE(parse_vault_plaintext(nested(129)).ok());
  // The text is also unclosed, so what counts is that parsing returns an error at such a depth.
  EXPECT_FALSE(parse_vault_plaintext(std::string(100000, '[')).ok());
}

TEST(VaultPlaintext, WriterEmitsEveryMemberInOrder) {
  EXPECT_EQ(view(write_vault_plaintext({})), "{\"entries\":[]}");
  auto r = parse_vault_plaintext(R"({"entries":[{"title":"only"}]})");
  EXPECT_EQ(view(write_vault_plaintext(*r)),
            R"({"entries":[{"id":"","title":"only","username":"","password":"","url":"","note":"",)"
            R"("group":"","tags":[],"fav":false,"totp":"","fields":[],"created":0,"updated":0}]})");
  Entry e;
  e.title = secret("q\"\\\n\t\x01 é");
  e.fields.push_back(Field{secret("n"), secret("v"), true});
  // The largest 64-bit value. Passing through a double would round it, and the comparison at the
  // end would fail.
  e.created = 18446744073709551615ull;
  std::string j = plain(entry_json(e));
  EXPECT_NE(j.find(R"("title":"q\"\\\n\t\u0001 é")"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("fields":[{"name":"n","value":"v","hidden":true}])"), std::string::npos);
  // What is written reads back equal.
  EntryList list;
  list.push_back(e);
  auto back = parse_vault_plaintext(view(write_vault_plaintext(list)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ((*back)[0], e);
}

TEST(VaultEntryInput, ReadsThePayloadForm) {
  using nlohmann::json;
  // The stamps are not taken from the payload, so a text in updated is no error, nor is an unknown
  // member set to null. Fields may come as objects or arrays, even mixed in one list.
  auto in = entry_input_from_json(json::parse(
      R"({"id":"x","title":"T","tags":["a"],"fav":true,"fields":[{"name":"n"},["m","v",true]],)"
      R"("created":5,"updated":"ignored","unknown":null})"));
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(view(in->title), "T");
  ASSERT_EQ(in->fields.size(), 2u);
  EXPECT_EQ(view(in->fields[1].value), "v");
  EXPECT_TRUE(in->fields[1].hidden);

  // The first two positions are id and title; whatever is absent takes its default.
  auto arr = entry_input_from_json(json::parse(R"(["", "t"])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(view(arr->title), "t");

  // The array holds twelve values, one more than the input form takes, as it has no stamps.
  for (const char* bad : {R"({"title":null})", R"({"fav":"yes"})", R"({"tags":"a"})",
                          R"({"tags":[1]})", R"({"fields":[{"hidden":1}]})", R"(["","","","","","","",[],false,"",[],0])",
                          R"("text")", "42"}) {
    EXPECT_FALSE(entry_input_from_json(json::parse(bad)).ok()) << bad;
  }
  EXPECT_EQ(entry_input_from_json(json::parse(R"({"title":null})")).error(),
            "invalid type: null, expected a string");
}

TEST(VaultEntryId, HexMillisecondsDashHexCounter) {
  EXPECT_EQ(format_entry_id(0x18bcfe56800, 0), "18bcfe56800-0");
  // Both parts are lower-case hex without leading zeros: 255 gives ff and 10 gives a.
  EXPECT_EQ(format_entry_id(255, 10), "ff-a");
  // Both ids get the same millisecond, so the counter alone has to keep them apart.
  std::string a = new_entry_id(0x10), b = new_entry_id(0x10);
  ASSERT_TRUE(a.starts_with("10-"));
  EXPECT_NE(a, b);
  // The prefix "10-" is three characters, so the rest is the counter in hex. It must rise by
  // exactly one, which holds only while nothing else in the process makes an id between the two
  // calls.
  EXPECT_EQ(std::stoull(b.substr(3), nullptr, 16), std::stoull(a.substr(3), nullptr, 16) + 1);
}

}  // namespace
}  // namespace tavix::vault
