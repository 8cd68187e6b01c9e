#include <gtest/gtest.h>

#include "character-core/record.hpp"
#include "record_encoder/record_encoder.hpp"

namespace loader::character_core {
namespace {

using testing::bridge_text;
using testing::encode_record;
using testing::RawRecord;
using Kind = CharacterNameError::Kind;

TEST(CharacterRecord, EveryVersionReadsWithTheDefaultsItLacks) {
  struct Case {
    std::uint8_t version;
    std::size_t length;
    std::uint8_t shade, chest;
    LookCode look;
  };
  // Stored look: an old-layout code for versions 4 and 5 (complexion 16 + 3, face 16 + 5,
  // byte 5 = 42 for slender arms), a current code for version 6.
  const std::uint64_t old_code =
      19 | std::uint64_t{2} << 8 | std::uint64_t{21} << 32 | std::uint64_t{42} << 40;
  const LookCode upgraded = pack_look({.complexion = 3, .haircut = 2, .face = 5, .arms = 1});
  const LookCode current = pack_look({.complexion = 9,
                                      .markings = 3,
                                      .haircut = 7,
                                      .hair_colour = 9,
                                      .eyes = 7,
                                      .face = 7,
                                      .brows = 3,
                                      .build = 3,
                                      .stature = 2,
                                      .arms = 1});
  const Case cases[] = {
      {1, 17, 50, 0, 0},        {2, 22, 30, 0, 0},        {3, 23, 30, 2, 0},
      {4, 29, 30, 2, upgraded}, {5, 29, 30, 2, upgraded}, {6, 29, 30, 2, current},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    RawRecord raw{.version = c.version,
                  .species = 2,
                  .sub_species = 3,
                  .class_code = 5,
                  .variants = {2, 3, 1},
                  .colour = 5,
                  .pattern = 3,
                  .tone = 2,
                  .shade = 30,
                  .colours = {4, 5},
                  .chest = 2,
                  .look = c.version == 6 ? current : old_code,
                  .name = "Al"};
    auto bytes = encode_record(raw);
    ASSERT_EQ(bytes.size(), c.length);
    auto record = read_character_record(bridge_text(bytes));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->name, "Al");
    EXPECT_EQ(record->origin, Species::Deer);
    EXPECT_EQ(record->kind, SubSpecies::Underground);
    EXPECT_EQ(record->character_class, CharacterClass::Mender);
    EXPECT_EQ(record->look, (CreatureAppearance{{2, 3, 1}, 5}));
    bool has_finish = c.version >= 2;
    EXPECT_EQ(record->finish.pattern, has_finish ? 3 : 0);
    EXPECT_EQ(record->finish.tone, has_finish ? 2 : 0);
    EXPECT_EQ(record->finish.shade, c.shade);
    EXPECT_EQ(record->finish.colours,
              (has_finish ? std::array<std::uint8_t, 2>{4, 5} : std::array<std::uint8_t, 2>{}));
    EXPECT_EQ(record->finish.chest, c.chest);
    EXPECT_EQ(record_look_code(*record), c.look);
  }
}

TEST(CharacterRecord, BadRecordsGiveTheirOwnLine) {
  auto with = [](auto change) {
    RawRecord raw;
    change(raw);
    return encode_record(raw);
  };
  auto resized = [](std::vector<std::uint8_t> b, std::size_t size) {
    b.resize(size);
    return b;
  };
  auto flipped = with([](RawRecord&) {});
  flipped[5] ^= 0x02;  // class 1 becomes 3; only the checksum notices
  auto short_name = with([](RawRecord& r) { r.name = "Ali"; });
  short_name[22] = 2;  // the length byte disagrees with the real length by one
  testing::reseal(short_name);
  auto magic = with([](RawRecord&) {});
  magic[1] = 'D';

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    CharacterRecordError error;
    std::string message;
  };
  using namespace record_error;
  const std::string look = "character record holds an unknown look";
  const std::string foreign = "character record pairs a species with a foreign sub-species";
  const std::string name = "character record holds a malformed name";
  const Case cases[] = {
      {"empty", {}, NotARecord{}, "not a character record"},
      {"magic only", {'B', 'C'}, NotARecord{}, "not a character record"},
      {"wrong magic", magic, NotARecord{}, "not a character record"},
      {"version 0", with([](RawRecord& r) { r.version = 0; }), UnknownVersion{0},
       "character record version 0 is not known"},
      {"version 7", with([](RawRecord& r) { r.version = 7; }), UnknownVersion{7},
       "character record version 7 is not known"},
      {"ends at the fixed part", resized(with([](RawRecord&) {}), 22), WrongLength{},
       "character record has the wrong length"},
      {"truncated", resized(with([](RawRecord&) {}), 27), WrongLength{},
       "character record has the wrong length"},
      {"name length off by one", short_name, WrongLength{}, "character record has the wrong length"},
      {"flipped byte", flipped, Damaged{}, "character record is damaged"},
      {"species 0", with([](RawRecord& r) { r.species = 0; }), UnknownSpecies{0}, "unknown species code 0"},
      {"species 5", with([](RawRecord& r) { r.species = 5; }), UnknownSpecies{5}, "unknown species code 5"},
      {"sub-species 10 on a human", with([](RawRecord& r) { r.sub_species = 10; }), UnknownSubSpecies{10},
       "unknown sub-species code 10"},
      {"human with a sub-species", with([](RawRecord& r) { r.sub_species = 1; }), ForeignSubSpecies{0},
       foreign},
      {"deer without one", with([](RawRecord& r) { r.species = 2; }), ForeignSubSpecies{1}, foreign},
      {"deer as sea folk", with([](RawRecord& r) { r.species = 2, r.sub_species = 4; }), ForeignSubSpecies{2},
       foreign},
      {"class 0", with([](RawRecord& r) { r.class_code = 0; }), UnknownClass{0}, "unknown class code 0"},
      {"class 6", with([](RawRecord& r) { r.class_code = 6; }), UnknownClass{6}, "unknown class code 6"},
      {"slot 0 at 3", with([](RawRecord& r) { r.variants[0] = 3; }), UnknownLook{LookField::Variant0, 3},
       look},
      {"sea slot 1 at 3", with([](RawRecord& r) { r.species = 3, r.sub_species = 5, r.variants[1] = 3; }),
       UnknownLook{LookField::Variant1, 3}, look},
      {"bird slot 1 at 3", with([](RawRecord& r) { r.species = 4, r.sub_species = 9, r.variants[1] = 3; }),
       UnknownLook{LookField::Variant1, 3}, look},
      {"human slot 1 at 4", with([](RawRecord& r) { r.variants[1] = 4; }),
       UnknownLook{LookField::Variant1, 4}, look},
      {"slot 2 at 3", with([](RawRecord& r) { r.variants[2] = 3; }), UnknownLook{LookField::Variant2, 3},
       look},
      {"dye 6", with([](RawRecord& r) { r.colour = 6; }), UnknownLook{LookField::Colour, 6}, look},
      {"pattern 4", with([](RawRecord& r) { r.pattern = 4; }), UnknownLook{LookField::Pattern, 4}, look},
      {"tone 3", with([](RawRecord& r) { r.tone = 3; }), UnknownLook{LookField::Tone, 3}, look},
      {"shade 14", with([](RawRecord& r) { r.shade = 14; }), UnknownLook{LookField::Shade, 14}, look},
      {"shade 86", with([](RawRecord& r) { r.shade = 86; }), UnknownLook{LookField::Shade, 86}, look},
      {"finish colour 0", with([](RawRecord& r) { r.colours[0] = 6; }),
       UnknownLook{LookField::FinishColour0, 6}, look},
      {"finish colour 1", with([](RawRecord& r) { r.colours[1] = 6; }),
       UnknownLook{LookField::FinishColour1, 6}, look},
      {"chest 4", with([](RawRecord& r) { r.chest = 4; }), UnknownLook{LookField::Chest, 4}, look},
      {"old code that cannot convert", with([](RawRecord& r) { r.version = 5, r.look = 80; }),
       UnknownLook{LookField::AppearanceCode, 80}, look},
      {"old code with a haircut past the table", with([](RawRecord& r) { r.version = 4, r.look = 8 << 8; }),
       UnknownLook{LookField::AppearanceCode, 8 << 8}, look},
      {"code with hair colour 10", with([](RawRecord& r) { r.look = std::uint64_t{10} << 16; }),
       UnknownLook{LookField::AppearanceCode, std::uint64_t{10} << 16}, look},
      {"name not UTF-8", with([](RawRecord& r) { r.name = "A\xC3"; }),
       MalformedName{{Kind::BadCharacter, U'\uFFFD'}}, name},
      {"name with a control character", with([](RawRecord& r) { r.name = "Al\x07"; }),
       MalformedName{{Kind::BadCharacter, U'\a'}}, name},
      {"name with a lone joiner", with([](RawRecord& r) { r.name = "Al-"; }),
       MalformedName{{Kind::LooseJoiner}}, name},
      {"empty name", with([](RawRecord& r) { r.name = ""; }), MalformedName{{Kind::Empty}}, name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_character_record(c.bytes);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
    auto read = read_character_record(bridge_text(c.bytes));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(CharacterRecord, LimitsOfTheLookFieldsAreAccepted) {
  const RawRecord accepted[] = {
      {.species = 1, .variants = {2, 3, 2}, .colour = 5},
      {.species = 2, .sub_species = 1, .variants = {0, 3, 0}},
      {.species = 3, .sub_species = 6, .variants = {0, 2, 0}},
      {.species = 4, .sub_species = 7, .variants = {0, 2, 0}},
      {.pattern = 3, .tone = 2, .shade = 15, .colours = {5, 5}, .chest = 3},
      {.shade = 85},
      {.version = 4, .look = 73 | std::uint64_t{71} << 32 | std::uint64_t{239} << 40},
  };
  for (const auto& raw : accepted) {
    auto parsed = parse_character_record(encode_record(raw));
    EXPECT_TRUE(parsed) << character_record_error_message(parsed.error());
  }
}

TEST(BridgeText, DecodesPairsAndRefusesAnythingElse) {
  EXPECT_EQ(decode_bridge("+f"), (std::vector<std::uint8_t>{0x0F}));
  EXPECT_EQ(decode_bridge("aBcD+0ff"), (std::vector<std::uint8_t>{0xAB, 0xCD, 0x00, 0xFF}));
  EXPECT_EQ(decode_bridge("ABcd"), decode_bridge("abCD"));
  EXPECT_EQ(decode_bridge(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(decode_bridge(std::string(BRIDGE_TEXT_LIMIT, 'a'))->size(), BRIDGE_TEXT_LIMIT / 2);

  const std::string refused[] = {
      "abc", std::string(BRIDGE_TEXT_LIMIT + 2, 'a'), "0g", "+g", "++", "f+", " 0", "0\xC3\xA9", "\xC3\xA9",
  };
  for (const auto& text : refused) {
    auto decoded = decode_bridge(text);
    ASSERT_FALSE(decoded) << text.substr(0, 40);
    EXPECT_EQ(decoded.error(), "Invalid character bridge encoding");
  }
  EXPECT_EQ(read_character_record("0").error(), "Invalid character bridge encoding");
  EXPECT_EQ(read_character_record("").error(), "not a character record");
}

TEST(CharacterName, RuleTable) {
  struct Case {
    const char* name;
    std::optional<CharacterNameError> error;
  };
  const Case cases[] = {
      {"Al", {}},
      {"O'Neil", {}},
      {"Ann-Mari", {}},
      {"Al Bo", {}},
      {"Abcdefghijklmnop", {}},
      {"x9 Y", {}},
      {"", CharacterNameError{Kind::Empty}},
      {"A", CharacterNameError{Kind::TooShort}},
      {"Abcdefghijklmnopq", CharacterNameError{Kind::TooLong}},
      {" Al", CharacterNameError{Kind::EdgeSpace}},
      {"Al ", CharacterNameError{Kind::EdgeSpace}},
      {" ", CharacterNameError{Kind::EdgeSpace}},
      {"Al  Bo", CharacterNameError{Kind::DoubleSpace}},
      {"Abcdefghij  klmnopqr", CharacterNameError{Kind::DoubleSpace}},
      {"Zo\xC3\xAB", CharacterNameError{Kind::BadCharacter, U'\u00EB'}},
      {"Al_Bo", CharacterNameError{Kind::BadCharacter, U'_'}},
      {"Al\tBo", CharacterNameError{Kind::BadCharacter, U'\t'}},
      {"1Al", CharacterNameError{Kind::NoLeadingLetter}},
      {"-Al", CharacterNameError{Kind::NoLeadingLetter}},
      {"Al-", CharacterNameError{Kind::LooseJoiner}},
      {"Al -Bo", CharacterNameError{Kind::LooseJoiner}},
      {"Al''Bo", CharacterNameError{Kind::LooseJoiner}},
      {"A1", CharacterNameError{Kind::TooFewLetters}},
      {"A 1", CharacterNameError{Kind::TooFewLetters}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_character_name(c.name);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      ASSERT_TRUE(checked);
      EXPECT_EQ(*checked, c.name);
    }
  }
}

TEST(OriginCatalogue, TablesAgreeWithTheRecordCheck) {
  EXPECT_EQ(species_entry(Species::Bird).geometry_id, "geometry.mascot_wingie");
  EXPECT_EQ(option_slots(Species::Human)[1].choices.size(), 4u);
  EXPECT_EQ(option_slots(Species::Deer)[1].choices.size(), 4u);
  EXPECT_EQ(option_slots(Species::Sea)[1].choices.size(), 3u);
  EXPECT_EQ(option_slots(Species::Bird)[1].choices.size(), 3u);
  for (std::uint8_t code = 1; code <= SUB_SPECIES_COUNT; ++code)
    EXPECT_NE(sub_species_entry(*sub_species_from_code(code)).species, Species::Human);
  EXPECT_EQ(sub_species_entry(SubSpecies::EagleInTheSky).traits[1].burden, true);
  EXPECT_EQ(sub_species_card(SubSpecies::Farmer).badge, "Growth x1.5");
  EXPECT_EQ(class_entry(CharacterClass::Ranger).kit[1].count, 32);
  EXPECT_EQ(species_dyes(Species::Sea)[5].rgb, 0x182A54u);
  EXPECT_EQ(fmt::format("{}", CreatureAppearance{{0, 1, 2}, 3}),
            "Appearance { variants: [0, 1, 2], colour: 3 }");
}

}  // namespace
}  // namespace loader::character_core
