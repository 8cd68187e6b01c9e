/*
 * Tests the store's bundle checks: error texts, the manifest path rule, manifest parsing and
 * signature checks, file listing, full and size-only verification, remembered digests, progress,
 * threading, hashing and size totals. Each test builds a bundle in a temporary folder with
 * make_bundle or write_text, then changes bytes, names or signatures and calls a check. Developer
 * trust accepts a bundle whatever its signature, while signed_trust demands a manifest.sig made
 * with the test key. Most assertions compare the exact user-facing text from fmt_bundle_error, so
 * wording changes show up here.
 */
#include "store/bundle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include <functional>
#include <thread>

#include "core/digest.hpp"
#include "core/known_digests.hpp"
#include "platform/fd.hpp"
#include "support/bundle_builder.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;
using testing::make_bundle;
using testing::read_text;
using testing::TempDir;
using testing::test_seed;
using testing::write_text;

// make_bundle with its signing flag and sign_bundle both write a signature that this trust
// accepts, as the memo and quick-check tests show.
BundleTrust signed_trust() {
  return BundleTrust::signed_with(testing::test_public_key());
}

// A fixed marker for success lets passing and failing results be compared as plain strings in one
// EXPECT_EQ.
std::string error_text(const BundleResult<Manifest>& r) {
  return r ? "(no error)" : fmt_bundle_error(r.error());
}

// manifest.sig holds this hex text: 64 bytes give 128 digits, the length the signature cases trim
// from or add to.
std::string sig_hex(const core::Ed25519Signature& sig) {
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

TEST(BundleError, Texts) {
  const std::pair<BundleError, const char*> cases[] = {
      {BundleError::io_error(std::make_error_code(std::errc::permission_denied)), "Permission denied"},
      {BundleError::plain(Kind::NoManifest), "This game bundle has no manifest."},
      {BundleError::with_text(Kind::ManifestDamaged, "x"), "This game bundle's manifest is damaged (x)."},
      {BundleError::plain(Kind::Unsigned), "This game bundle is not signed, so it was not installed."},
      {BundleError::plain(Kind::BadSignature),
       "This game bundle's signature is not valid, so it was not installed."},
      {BundleError::with_text(Kind::UnsafePath, "../x"), "This game bundle names an unsafe path (../x)."},
      {BundleError::with_text(Kind::ChecksumMismatch, "a/b"),
       "A game file does not match its checksum (a/b)."},
      {BundleError::with_text(Kind::ExtraFile, "logs/x.txt"),
       "The game folder holds a file the bundle does not list (logs/x.txt)."},
      {BundleError::with_text(Kind::LoaderTooOld, "0.2.0"),
       "This game needs loader 0.2.0 or newer. Update Tollen."},
      {BundleError::with_text(Kind::AlreadyInstalled, "1.0"), "Version 1.0 is already installed."},
      {BundleError::not_enough_space(1288490189, 536870912),
       "Not enough disk space: 1.2 GB needed, 512.0 MB free."},
      {BundleError::plain(Kind::NoEarlierVersion), "There is no earlier version to go back to."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(fmt_bundle_error(error), text);
}

// Empty or "." steps in the middle and a trailing slash pass, but a leading "/" or "./", any ".."
// step, a backslash and the empty string fail. A single letter before a colon fails ("x:y", "C:a")
// while a digit there passes ("1:a"). Dots only count as whole steps, so "..." and ".a/b" pass.
TEST(ManifestPath, SafeAndUnsafe) {
  const std::pair<const char*, bool> cases[] = {
      {"a/b.txt", true}, {"a//b.txt", true}, {"a/./b.txt", true}, {"a/", true},    {"x:y", false},
      {"1:a", true},     {"/a", false},      {"//srv/a", false},  {"./a", false},  {".", false},
      {"a/../b", false}, {"..", false},      {"C:a", false},      {"c:/a", false}, {"a\\b", false},
      {"", false},       {"a/..", false},    {"...", true},       {".a/b", true},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_manifest_path(path), safe) << path;
}

// A manifest around a `files` list, with one member replaced or added.
std::string manifest_text(const std::string& members) {
  // Only the braces are added, which keeps the column numbers in the expected texts countable from
  // the members string.
  return "{" + members + "}";
}

// Columns count from the opening brace. The base members are 61 bytes, so the braced text is 63,
// and the trailing " x" puts x at column 65. The missing-files case is reported at its closing
// brace, column 52. game must match "26.3" exactly, so "26.30" and a trailing blank fail. version
// is judged as a path. min_loader 0.1.0 passes while 0.1.1 and 1.0.0 name themselves as the loader
// needed.
TEST(VerifyManifest, DamagedAndHostileManifests) {
  const std::string base = R"("version":"1.0","game":"26.3","min_loader":"0.1.0","files":[])";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" + manifest_text(base),
       "This game bundle's manifest is damaged (a byte-order mark is not allowed at line 1 column 1)."},
      {manifest_text(base + R"(,"version":"2.0")"),
       "This game bundle's manifest is damaged (duplicate field `version` at line 1 column 64)."},
      {manifest_text(R"("version":"1.0","game":"26.3","min_loader":"0.1.0")"),
       "This game bundle's manifest is damaged (missing field `files` at line 1 column 52)."},
      {manifest_text(
           R"("version":"1","game":"26.3","min_loader":"0.1.0","files":[{"path":"a","sha256":"x","size":"3"}])"),
       "This game bundle's manifest is damaged (invalid type: string \"3\", expected u64 at line 1 column "
       "92)."},
      {manifest_text(
           R"("version":"1","game":"26.3","min_loader":"0.1.0","files":[{"path":"a","sha256":"x","size":18446744073709551616}])"),
       "This game bundle's manifest is damaged (invalid value: integer `18446744073709551616`, expected u64 "
       "at line 1 "
       "column 92)."},
      {manifest_text(
           R"("version":"1","game":"26.3","min_loader":"0.1.0","files":[{"path":"a","path":"b","sha256":"x","size":1}])"),
       "This game bundle's manifest is damaged (duplicate field `path` at line 1 column 72)."},
      {manifest_text(base) + " x",
       "This game bundle's manifest is damaged (trailing characters at line 1 column 65)."},
      {R"({"version":"1","game":"26.30","min_loader":"0.1.0","files":[]})",
       "This game bundle's manifest is damaged (built for game 26.30)."},
      {R"({"version":"1","game":"26.3 ","min_loader":"0.1.0","files":[]})",
       "This game bundle's manifest is damaged (built for game 26.3 )."},
      {R"({"version":"../x","game":"26.3","min_loader":"0.1.0","files":[]})",
       "This game bundle names an unsafe path (../x)."},
      {R"({"version":"","game":"26.3","min_loader":"0.1.0","files":[]})",
       "This game bundle names an unsafe path ()."},
      {R"({"version":"1","game":"26.3","min_loader":"0.1.1","files":[]})",
       "This game needs loader 0.1.1 or newer. Update Tollen."},
      {R"({"version":"1","game":"26.3","min_loader":"1.0.0","files":[]})",
       "This game needs loader 1.0.0 or newer. Update Tollen."},
      {R"({"version":"1","game":"26.3","min_loader":"abc","files":[]})",
       "This game bundle's manifest is damaged (version numbers)."},
  };
  // The look that keeps none of the file list judges every manifest as the whole check does.
  using Verify = BundleResult<Manifest> (*)(const fs::path&, const BundleTrust&);
  // A captureless lambda converts to the Verify pointer type, so verify_manifest can sit in one
  // array with verify_manifest_head.
  const Verify verifies[] = {[](const fs::path& p, const BundleTrust& t) { return verify_manifest(p, t); },
                             verify_manifest_head};
  for (Verify verify : verifies) {
    for (const auto& c : cases) {
      TempDir dir;
      write_text(dir / "manifest.json", c.text);
      EXPECT_EQ(error_text(verify(dir.path(), BundleTrust::developer())), c.error) << c.text;
    }
    // Each path as the manifest's text writes it, and as it is named.
    const std::pair<const char*, const char*> unsafe[] = {
        {"/a", "/a"}, {"./a", "./a"}, {"a/../b", "a/../b"}, {"C:a", "C:a"}, {"a\\\\b", "a\\b"}, {"", ""}};
    // A safe "ok" entry comes first so the error must name the unsafe second one. The head check
    // still walks every entry's path even though it keeps none of them.
    for (const auto& [path, named] : unsafe) {
      TempDir dir;
      write_text(
          dir / "manifest.json",
          std::string(
              R"({"version":"1","game":"26.3","min_loader":"0.1.0","files":[{"path":"ok","sha256":"","size":0},{"path":")") +
              path + R"(","sha256":"","size":0}]})");
      auto r = verify(dir.path(), BundleTrust::developer());
      ASSERT_FALSE(r) << path;
      EXPECT_EQ(r.error().kind, Kind::UnsafePath) << path;
      EXPECT_EQ(r.error().text, named) << "the first unsafe path is named";
    }
  }
  TempDir dir;
  write_text(
      dir / "manifest.json",
      R"({"version":"1","game":"26.3","min_loader":"0.1.0","files":[{"path":"a","sha256":"","size":3}]})");
  // The file's sha256 is empty and no data file exists, yet both checks pass: manifest checks read
  // no game files. The head keeps version but drops the one-entry list the full check returns.
  auto head = verify_manifest_head(dir.path(), BundleTrust::developer());
  ASSERT_TRUE(head) << error_text(head);
  EXPECT_EQ(head->version, "1");
  EXPECT_TRUE(head->files.empty());
  ASSERT_EQ(verify_manifest(dir.path(), BundleTrust::developer())->files.size(), 1u);
}

// An array manifest gives members by position, with engine commit and notes before the files as
// path, digest and size triples. The object form below lists members out of order, adds an unknown
// member and omits both optional ones, and it still parses with them empty.
TEST(VerifyManifest, OptionalMembersAndArrayForm) {
  TempDir dir;
  write_text(dir / "manifest.json", R"(["7", "26.3", "0.1.0", "abc", ["n1"], [["a/b", "00", 1]]])");
  auto m = verify_manifest(dir.path(), BundleTrust::developer());
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(m->engine_commit, "abc");
  EXPECT_EQ(m->notes, std::vector<std::string>{"n1"});
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].size, 1u);
  write_text(dir / "manifest.json",
             R"({"files":[],"min_loader":"0.1.0","game":"26.3","version":"7","x":{}})");
  m = verify_manifest(dir.path(), BundleTrust::developer());
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(m->engine_commit, "");
  EXPECT_TRUE(m->notes.empty());
}

// Under signed trust a missing manifest is reported as NoManifest, not Unsigned. A directory named
// manifest.json is an Io error rather than a missing manifest.
TEST(VerifyManifest, MissingManifest) {
  TempDir dir;
  EXPECT_EQ(verify_manifest(dir.path(), signed_trust()).error().kind, Kind::NoManifest);
  EXPECT_EQ(verify_manifest(dir / "absent", BundleTrust::developer()).error().kind, Kind::NoManifest);
  fs::create_directories(dir / "manifest.json");
  EXPECT_EQ(verify_manifest(dir.path(), BundleTrust::developer()).error().kind, Kind::Io);
}

// The scalar a of the test seed, as RFC 8032 derives it, reduced modulo L.
std::array<unsigned char, 32> test_scalar() {
  auto h = core::Digest(core::DigestKind::Sha512);
  auto seed = testing::test_seed();
  h.update(std::span<const std::uint8_t>(seed));
  std::string d = h.finish_bytes();
  // Only the first 32 of the 64 digest bytes form the scalar. The upper half of wide stays zero,
  // so the 64-byte reduce works on a 32-byte number.
  unsigned char wide[64] = {};
  std::memcpy(wide, d.data(), 32);
  wide[0] &= 248;
  wide[31] &= 127;
  wide[31] |= 64;
  std::array<unsigned char, 32> a{};
  // Reducing below L puts the scalar in the form scalar_mul takes in the small-order case.
  crypto_core_ed25519_scalar_reduce(a.data(), wide);
  return a;
}

// Each case writes its own manifest and optional manifest.sig and expects acceptance or an error
// kind. Two signatures are built so that the equation holds but the form is refused: S + L and a
// small-order R.
TEST(VerifyManifest, SignatureChecks) {
  ASSERT_GE(sodium_init(), 0);
  const std::string manifest = R"({"version":"1","game":"26.3","min_loader":"0.1.0","files":[]})";
  const auto good = core::ed25519_sign(testing::test_seed(), manifest);

  // S + L: the same signature with a non-canonical S.
  auto s_plus_l = good;
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds L to S, the second 32 bytes, lowest byte first with a carry. The result is congruent to
  // S, so only a check that S lies below L refuses it.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = s_plus_l[32 + i] + L[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // R = the identity point with S = k·a: valid for a verifier that does not refuse a small-order R.
  core::Ed25519Signature small_r{};
  small_r[0] = 1;
  {
    auto pk = testing::test_public_key();
    // k is SHA-512 over R's 32 bytes, the public key and the manifest in that order, then reduced.
    // That is what a verifier recomputes for this message, so S = k·a satisfies the equation.
    core::Digest h(core::DigestKind::Sha512);
    h.update(std::span<const std::uint8_t>(small_r.data(), 32));
    h.update(std::span<const std::uint8_t>(pk));
    h.update(manifest);
    std::string k_wide = h.finish_bytes();
    unsigned char k[32];
    crypto_core_ed25519_scalar_reduce(k, reinterpret_cast<const unsigned char*>(k_wide.data()));
    auto a = test_scalar();
    crypto_core_ed25519_scalar_mul(small_r.data() + 32, k, a.data());
  }

  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> sig;  // none: no manifest.sig
    BundleTrust trust;
    std::optional<Kind> error;  // none: accepted
  };
  std::string hex = sig_hex(good);
  // The upper-case copy shows hex digits are read without regard to case.
  std::string upper = hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Blanks and a line end around the digits are trimmed, but exactly 128 hex digits must remain. A
  // signature file that is not UTF-8 counts as Unsigned, while a byte-order mark before good hex
  // is BadSignature. A damaged manifest with a good-looking signature is BadSignature, so the
  // signature is judged before the manifest is parsed.
  const Case cases[] = {
      {"good", manifest, hex, signed_trust(), std::nullopt},
      {"blanks and line end around it", manifest, " \t" + hex + "\r\n", signed_trust(), std::nullopt},
      {"upper-case digits", manifest, upper, signed_trust(), std::nullopt},
      {"no signature file", manifest, std::nullopt, signed_trust(), Kind::Unsigned},
      {"signature not UTF-8", manifest, hex + "\xFF", signed_trust(), Kind::Unsigned},
      {"126 digits", manifest, hex.substr(0, 126), signed_trust(), Kind::BadSignature},
      {"130 digits", manifest, hex + "00", signed_trust(), Kind::BadSignature},
      {"odd count", manifest, hex.substr(0, 127), signed_trust(), Kind::BadSignature},
      {"not hex", manifest, "zz" + hex.substr(2), signed_trust(), Kind::BadSignature},
      {"byte-order mark", manifest, "\xEF\xBB\xBF" + hex, signed_trust(), Kind::BadSignature},
      {"one byte of white space changed", manifest + " ", hex, signed_trust(), Kind::BadSignature},
      {"S + L", manifest, sig_hex(s_plus_l), signed_trust(), Kind::BadSignature},
      {"small-order R", manifest, sig_hex(small_r), signed_trust(), Kind::BadSignature},
      {"all-zero key", manifest, hex, BundleTrust::signed_with({}), Kind::BadSignature},
      {"damaged manifest, bad signature", "{", hex, signed_trust(), Kind::BadSignature},
      {"developer ignores any signature", manifest, "junk", BundleTrust::developer(), std::nullopt},
      {"developer without signature", manifest, std::nullopt, BundleTrust::developer(), std::nullopt},
  };
  // Each case has its own folder, so no manifest.sig from an earlier case is left behind.
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "manifest.json", c.manifest);
    if (c.sig) write_text(dir / "manifest.sig", *c.sig);
    auto r = verify_manifest(dir.path(), c.trust);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << error_text(r);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, *c.error) << c.name << ": " << error_text(r);
    }
  }

  // The identity key with R = identity and S = 0 "verifies" any message without the
  // small-order check.
  core::Ed25519PublicKey identity{};
  identity[0] = 1;
  core::Ed25519Signature forged{};
  forged[0] = 1;
  TempDir dir;
  write_text(dir / "manifest.json", manifest);
  write_text(dir / "manifest.sig", sig_hex(forged));
  EXPECT_EQ(verify_manifest(dir.path(), BundleTrust::signed_with(identity)).error().kind, Kind::BadSignature);
}

// The signature is made over the bytes with the mark, so it passes. The result is ManifestDamaged,
// not BadSignature: the signature is checked over the raw bytes first and the parse refuses the
// mark after.
TEST(VerifyManifest, ByteOrderMarkIsCheckedBySignatureFirst) {
  TempDir dir;
  write_text(dir / "manifest.json", "\xEF\xBB\xBF{}");
  testing::sign_bundle(dir.path());
  EXPECT_EQ(verify_manifest(dir.path(), signed_trust()).error().kind, Kind::ManifestDamaged);
}

// The list is sorted by raw bytes, so "A.txt" precedes "a/...", and it goes depth first. Only the
// top-level manifest.json and manifest.sig are left out, so sub/manifest.json stays. Empty folders
// are omitted, a folder symlink is one entry and is not followed, and a missing folder is an
// error.
TEST(ListBundleFiles, DepthFirstInByteOrderWithoutTopLevelManifest) {
  TempDir dir;
  for (const char* f :
       {"b.txt", "A.txt", "a/z.txt", "manifest.json", "manifest.sig", "sub/manifest.json", "a/c/d"})
    write_text(dir / f, "x");
  fs::create_directories(dir / "empty");
  fs::create_directory_symlink(dir / "a", dir / "link");
  auto listed = list_bundle_files(dir.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed,
            (std::vector<std::string>{"A.txt", "a/c/d", "a/z.txt", "b.txt", "link", "sub/manifest.json"}));
  EXPECT_FALSE(list_bundle_files(dir / "absent"));
}

class VerifyBundle : public ::testing::Test {
 protected:
  TempDir dir;
  // Each test starts from a bundle whose manifest lists these two files. verify() runs the full
  // check under developer trust and returns its text.
  void SetUp() override { make_bundle(dir.path(), "1.0", {{"a.bin", "alpha"}, {"sub/b.bin", "beta"}}); }
  std::string verify() {
    auto r = verify_bundle(dir.path(), BundleTrust::developer(), "Checking game files",
                           core::ignore_progress(), {});
    return error_text(r);
  }
};

// Empty folders are ignored, but any unlisted file fails, including a nested manifest.json and
// "A.BIN", which differs from a listed name only in case. A longer, same-length changed or missing
// listed file each reports a checksum mismatch by name.
TEST_F(VerifyBundle, CatchesExtraMissingAndChangedFiles) {
  EXPECT_EQ(verify(), "(no error)");
  fs::create_directories(dir / "empty" / "deeper");
  EXPECT_EQ(verify(), "(no error)");

  write_text(dir / "logs/x.txt", "");
  EXPECT_EQ(verify(), "The game folder holds a file the bundle does not list (logs/x.txt).");
  fs::remove_all(dir / "logs");
  write_text(dir / "sub/manifest.json", "{}");
  EXPECT_EQ(verify(), "The game folder holds a file the bundle does not list (sub/manifest.json).");
  fs::remove(dir / "sub/manifest.json");
  write_text(dir / "A.BIN", "alpha");
  EXPECT_EQ(verify(), "The game folder holds a file the bundle does not list (A.BIN).");
  fs::remove(dir / "A.BIN");

  write_text(dir / "a.bin", "alphabet");  // longer than listed
  EXPECT_EQ(verify(), "A game file does not match its checksum (a.bin).");
  write_text(dir / "a.bin", "alphA");  // same length, other bytes
  EXPECT_EQ(verify(), "A game file does not match its checksum (a.bin).");
  fs::remove(dir / "a.bin");
  EXPECT_EQ(verify(), "A game file does not match its checksum (a.bin).");
}

// A change stamp of the folder's file system taken once `file` has last changed.
std::int64_t stamp_after(const fs::path& folder, const fs::path& file) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  // The file's change time in nanoseconds, the unit the change stamps are compared in.
  const std::int64_t changed = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  // Waits until the file system's stamp passes the change, so a digest remembered with this stamp
  // was read after the file's last change. A failed stamp returns 0.
  for (;;) {
    const auto stamp = core::change_stamp_now(fd.get());
    if (!stamp || *stamp > changed) return stamp.value_or(0);
  }
}

// A digest taken earlier in the run stands in for reading a file only while the file is
// unchanged: a change after it, even one that puts the old modification time back, or one too
// recent to be told apart from a later one, means reading it again. A check keeps what it reads
// for the next check.
TEST_F(VerifyBundle, RememberedDigestsOnlyStandForUnchangedFiles) {
  // Passing known lets verify_bundle take a remembered digest for a file that has not changed
  // since, and record the digests it does read.
  const auto verify_with = [&](core::KnownDigests& known) {
    return error_text(verify_bundle(dir.path(), BundleTrust::developer(), "Checking game files",
                                    core::ignore_progress(), {}, 0, &known));
  };
  const fs::path a = dir / "a.bin";
  const fs::path b = dir / "sub/b.bin";
  // Digests are taken of files below an open folder, through the descriptor each is opened by,
  // as an update takes them.
  platform::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  // The status from the open goes with the digest. A path that does not open, like absent.bin, is
  // skipped, so known ends with two entries, not three.
  const auto remember = [&](const char* path, core::KnownDigests& into, std::int64_t read_after) {
    struct stat status {};
    if (auto file = open_placed_file(folder.get(), path, status))
      remember_file_digest(file->get(), status, into, read_after, {});
  };

  core::KnownDigests fresh;  // changed at the stamp taken before the read, or after it
  const std::int64_t before_change = stamp_after(dir.path(), b);
  write_text(a, "alpha");
  // a was written after before_change was taken, so it changed at or after the read stamp and its
  // digest is not kept: fresh stays empty.
  remember("a.bin", fresh, before_change);
  EXPECT_EQ(fresh.size(), 0u);

  core::KnownDigests known;
  // Taken after a's rewrite, which comes later than b's setup write, so both files rested before
  // this stamp and both digests are kept.
  const std::int64_t stamp = stamp_after(dir.path(), a);
  remember("a.bin", known, stamp);
  remember("sub/b.bin", known, stamp);
  remember("absent.bin", known, stamp);
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(verify_with(known), "(no error)");

  // Same length, other bytes, and the modification time it had put back, as `touch -r` or
  // `rsync --inplace -t` would.
  struct stat old {};
  ASSERT_EQ(::stat(a.c_str(), &old), 0);
  write_text(a, "alphA");
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  // Size and modification time match the remembered read, yet the digest no longer stands and a is
  // read again, finding the new bytes.
  EXPECT_EQ(verify_with(known), "A game file does not match its checksum (a.bin).");

  // Changed before it was read: the remembered digest is the changed one.
  core::KnownDigests tampered;
  // a already holds alphA when read and is unchanged afterwards, so the kept digest stands. It is
  // the wrong digest, and the check reports the mismatch from it.
  remember("a.bin", tampered, stamp_after(dir.path(), a));
  ASSERT_EQ(tampered.size(), 1u);
  EXPECT_EQ(verify_with(tampered), "A game file does not match its checksum (a.bin).");

  // What a check reads it keeps, once the files have rested, and the next check reads nothing.
  write_text(a, "alpha");
  (void)stamp_after(dir.path(), a);
  core::KnownDigests kept;
  EXPECT_EQ(verify_with(kept), "(no error)");
  // One entry per listed file, none for the manifest.
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(verify_with(kept), "(no error)");
}

// A pipe would hang the check and a device would never end: both are refused at once.
TEST(VerifyBundleHostile, PipesAndDevicesAreNotGameFiles) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  // The pipe is listed with the digest of empty content, so reading it as empty would pass. The
  // mismatch shows it is refused instead. It is also listed before the device link, so it is the
  // one named.
  Manifest m = testing::manifest_for("1.0", {{"pipe", ""}});
  m.files.push_back(FileEntry{"zero", core::sha256_hex(""), 0});
  write_text(dir / "manifest.json", *manifest_json_bytes(m));
  auto r = verify_bundle(dir.path(), BundleTrust::developer(), "x", core::ignore_progress(), {});
  EXPECT_EQ(error_text(r), "A game file does not match its checksum (pipe).");
  EXPECT_FALSE(hash_file_with_progress(dir / "zero", {}));
  // The device link fails to hash at all, and a folder gives is_a_directory.
  EXPECT_EQ(hash_file_with_progress(dir.path(), {}).error(), std::errc::is_a_directory);
}

// The same for the manifest and its signature: a pipe under either name is refused at
// once instead of waiting for a writer that never comes.
TEST(VerifyBundleHostile, PipedManifestOrSignatureIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "manifest.json").c_str(), 0600), 0);
  auto r = verify_manifest(dir.path(), BundleTrust::developer());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io);

  TempDir signed_dir;
  make_bundle(signed_dir.path(), "1.0", {});
  ASSERT_EQ(::mkfifo((signed_dir / "manifest.sig").c_str(), 0600), 0);
  // Under signed trust a piped signature counts as no signature. Developer trust accepts the same
  // folder without waiting on the pipe.
  EXPECT_EQ(error_text(verify_manifest(signed_dir.path(), signed_trust())),
            "This game bundle is not signed, so it was not installed.");
  EXPECT_TRUE(verify_manifest(signed_dir.path(), BundleTrust::developer()));
}

// A manifest kept from an earlier check stands for the file only while the file holds the
// same bytes under the same signature: a signature or a manifest changed since is judged anew.
TEST(VerifyBundleAs, AKeptManifestStandsOnlyForTheSameBytesAndSignature) {
  TempDir dir;
  make_bundle(dir.path(), "1.0", {{"a.bin", "alpha"}}, true);
  const std::string good_sig = read_text(dir / "manifest.sig");
  const std::string good_manifest = read_text(dir / "manifest.json");
  CheckedManifest memo;
  auto head = verify_manifest_into(dir.path(), signed_trust(), memo);
  ASSERT_TRUE(head) << error_text(head);
  EXPECT_TRUE(head->files.empty());  // the list is the memo's, not copied out of it
  ASSERT_EQ(memo.manifest.files.size(), 1u);
  EXPECT_EQ(memo.manifest.version, head->version);
  // This copy keeps each case comparing against the first manifest, whatever the memo holds later.
  const Manifest expected = memo.manifest;

  // Passing memo lets verify_bundle_as reuse the kept manifest. The cases show when it must judge
  // the files anew instead.
  auto check = [&] {
    auto r = verify_bundle_as(dir.path(), signed_trust(), expected, "", core::ignore_progress(), {}, nullptr,
                              &memo);
    return r ? std::string("(no error)") : fmt_bundle_error(r.error());
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string expected;
  };
  // "another signature" uses the right key over other bytes, so the signature is bad. A manifest
  // newly signed for other content passes its signature but differs from expected, and is reported
  // as a checksum mismatch on manifest.json.
  const Case cases[] = {
      {"unchanged", [] {}, "(no error)"},
      {"another signature",
       [&] { write_text(dir / "manifest.sig", sig_hex(core::ed25519_sign(test_seed(), "other bytes"))); },
       fmt_bundle_error(BundleError::plain(Kind::BadSignature))},
      {"no signature", [&] { fs::remove(dir / "manifest.sig"); },
       fmt_bundle_error(BundleError::plain(Kind::Unsigned))},
      {"another manifest, signed",
       [&] {
         make_bundle(dir.path(), "1.0", {{"a.bin", "alphA"}}, true);
       },
       fmt_bundle_error(BundleError::with_text(Kind::ChecksumMismatch, "manifest.json"))},
      {"a file changed", [&] { write_text(dir / "a.bin", "alphA"); },
       fmt_bundle_error(BundleError::with_text(Kind::ChecksumMismatch, "a.bin"))},
  };
  // The good manifest, signature and file are restored before each change, so cases do not carry
  // into each other. memo is shared across all of them.
  for (const auto& c : cases) {
    write_text(dir / "manifest.json", good_manifest);
    write_text(dir / "manifest.sig", good_sig);
    write_text(dir / "a.bin", "alpha");
    c.change();
    EXPECT_EQ(check(), c.expected) << c.name;
  }
}

// The digest is compared as text: the right digest in upper case fails.
TEST_F(VerifyBundle, UpperCaseDigestNeverMatches) {
  auto m = testing::manifest_for("1.0", {{"a.bin", "alpha"}, {"sub/b.bin", "beta"}});
  for (auto& ch : m.files[0].sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  write_text(dir / "manifest.json", *manifest_json_bytes(m));
  EXPECT_EQ(verify(), "A game file does not match its checksum (a.bin).");
}

// Only sizes are compared, so same-length other bytes pass while a shorter file fails. Extra files
// are still refused, and under signed trust an unsigned bundle is refused until it is signed.
TEST_F(VerifyBundle, QuickCheckReadsOnlySizes) {
  write_text(dir / "a.bin", "ALPHA");
  EXPECT_TRUE(quick_verify_bundle(dir.path(), BundleTrust::developer()));
  write_text(dir / "a.bin", "alph");
  EXPECT_EQ(error_text(quick_verify_bundle(dir.path(), BundleTrust::developer())),
            "A game file does not match its checksum (a.bin).");
  write_text(dir / "a.bin", "alpha");
  write_text(dir / "extra", "");
  EXPECT_EQ(quick_verify_bundle(dir.path(), BundleTrust::developer()).error().kind, Kind::ExtraFile);
  fs::remove(dir / "extra");
  EXPECT_EQ(quick_verify_bundle(dir.path(), signed_trust()).error().kind, Kind::Unsigned);
  testing::sign_bundle(dir.path());
  EXPECT_TRUE(quick_verify_bundle(dir.path(), signed_trust()));
}

TEST(VerifyBundleProgress, EmptyBundleShowsZeroOfZero) {
  TempDir dir;
  make_bundle(dir.path(), "1.0", {});
  std::vector<std::pair<std::string, float>> calls;
  auto r = verify_bundle(dir.path(), BundleTrust::developer(), "Checking game files",
                         [&](std::string_view text, float f) { calls.emplace_back(text, f); }, {});
  ASSERT_TRUE(r);
  // Both calls show zero counts and a fraction of 0, not the NaN a plain 0/0 would give.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& [text, f] : calls) {
    EXPECT_EQ(text, "Checking game files \u2014 0 / 0 files \u00b7 0 B / 0 B");
    EXPECT_EQ(f, 0.0f);
  }
}

// Many files, checked on one thread and on several: the sink stays on the calling
// thread, the totals add up, and the first bad file in list order is the one reported.
TEST(VerifyBundleThreads, FirstFailureInListOrderAndSinkOnCallingThread) {
  // Sizes are i·97 mod 5000 bytes, so f000 is empty and f007 holds 679. "big" is 3 MiB + 5, which
  // spans several 1 MiB reads. 300 small files plus big make the 301 in the progress text.
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i)
      files[fmt::format("f{:03}", i)] =
          std::string(static_cast<std::size_t>(i * 97 % 5000), static_cast<char>('a' + i % 26));
    files["big"] = std::string((3 << 20) + 5, 'z');
    make_bundle(dir.path(), "1.0", files);

    const auto caller = std::this_thread::get_id();
    bool other_thread = false;
    std::string last;
    float last_fraction = -1;
    auto sink = [&](std::string_view text, float f) {
      if (std::this_thread::get_id() != caller) other_thread = true;
      last = text;
      last_fraction = f;
    };
    auto r = verify_bundle(dir.path(), BundleTrust::developer(), "Checking game files", sink, {}, workers);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(last_fraction, 1.0f);
    EXPECT_TRUE(last.starts_with("Checking game files \u2014 301 / 301 files")) << last;

    // The manifest lists "big" first, then f000...; spoil a late file and an early one.
    write_text(dir / "f250", "spoilt");
    write_text(dir / "f007", "spoilt");
    // Several rounds, because with four workers f250 may finish before f007, yet every report must
    // name f007.
    for (int round = 0; round < 5; ++round) {
      auto bad =
          verify_bundle(dir.path(), BundleTrust::developer(), "Checking game files", sink, {}, workers);
      EXPECT_EQ(error_text(bad), "A game file does not match its checksum (f007).");
    }
    // Checked after all runs: no progress call in either worker count came from another thread.
    EXPECT_FALSE(other_thread);
  }
}

TEST(HashFile, DigestAndLengthStreamed) {
  TempDir dir;
  std::string content((2 << 20) + 3, 'q');
  write_text(dir / "f", content);
  std::vector<std::uint64_t> chunks;
  // Reads in 1 MiB chunks: (2 << 20) + 3 bytes give two full chunks and then 3 bytes, each
  // reported to the callback.
  auto h = hash_file_with_progress(dir / "f", [&](std::uint64_t n) { chunks.push_back(n); });
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sha256, core::sha256_hex(content));
  EXPECT_EQ(h->bytes, content.size());
  EXPECT_EQ(chunks, (std::vector<std::uint64_t>{1 << 20, 1 << 20, 3}));
  EXPECT_FALSE(hash_file_with_progress(dir / "missing", {}));
}

// Sums clamp at UINT64_MAX. (UINT64_MAX − 1) + 5 would wrap to 3, and 2^63 + 2^63 would wrap to 0.
TEST(TotalSize, SaturatesInsteadOfWrapping) {
  std::vector<FileEntry> entries{{"a", "", UINT64_MAX - 1}, {"b", "", 5}, {"c", "", 1}};
  EXPECT_EQ(total_size(entries), UINT64_MAX);
  entries = {{"a", "", 1ull << 63}, {"b", "", 1ull << 63}};
  EXPECT_EQ(total_size(entries), UINT64_MAX);
}

}  // namespace
}  // namespace loader::store
