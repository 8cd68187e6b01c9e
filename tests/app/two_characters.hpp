// Two characters of the local player, Ada and Bram, for the window tests' Characters page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "characters/roster.hpp"
#include "record_encoder/record_encoder.hpp"

namespace loader::app::testing {

inline void save_two_characters(const std::filesystem::path& home) {
  namespace cc = character_core;
  characters::Roster roster;
  for (const auto& [digit, name] : {std::pair{'a', "Ada"}, std::pair{'b', "Bram"}}) {
    cc::testing::RawRecord raw;
    raw.name = name;
    characters::Character c;
    c.id = std::string(32, digit);
    c.record = cc::testing::bridge_text(cc::testing::encode_record(raw));
    roster.characters.push_back(std::move(c));
  }
  auto saved = characters::save_roster(roster, home, characters::account_key_for(std::nullopt, std::nullopt));
  ASSERT_TRUE(saved) << saved.error();
}

}  // namespace loader::app::testing
