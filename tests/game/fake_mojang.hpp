// Mojang's three hosts played by one loopback HTTPS server: the version manifest, the version
// record, the asset index and assets, the Java runtime catalogue and manifest, with tiny files.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "core/digest.hpp"
#include "game/provision.hpp"
#include "support/http_server.hpp"

namespace loader::testing {

class FakeMojang {
 public:
  LoopbackServer server{Tls::On};
  nlohmann::json manifest;
  nlohmann::json record;
  nlohmann::json index;
  nlohmann::json catalogue;
  nlohmann::json runtime;
  // Listed under /files/<name>, with their true digests and sizes.
  std::map<std::string, std::string> files = {
      {"client.jar", "client jar"}, {"server.jar", "server jar"},
      {"lib-a.jar", "library a"},   {"java", "#!/bin/sh\necho java-ran > \"$JAVA_MARK\"\n"},
      {"libjvm.so", "jvm"},         {"release", "JAVA_VERSION=25"},
  };
  std::map<std::string, std::string> assets = {
      {"icon.png", "icon bytes"}, {"sound.ogg", "sound bytes"}, {"sound-copy.ogg", "sound bytes"}};

  FakeMojang() {
    record = {
        {"id", "26.3"},
        {"downloads", {{"client", entry("client.jar")}, {"server", entry("server.jar")}}},
        {"libraries",
         nlohmann::json::array(
             {{{"name", "a"}, {"downloads", {{"artifact", with(entry("lib-a.jar"), "path", "org/a/a.jar")}}}},
              {{"name", "natives-only"}, {"downloads", nlohmann::json::object()}},
              {{"name", "null-artifact"}, {"downloads", {{"artifact", nullptr}}}}})},
        {"assetIndex", nlohmann::json::object()},
        {"javaVersion", {{"component", "java-runtime-test"}, {"majorVersion", 25}}},
    };
    index = {{"objects", nlohmann::json::object()}};
    for (const auto& [name, content] : assets)
      index["objects"][name] = {{"hash", core::sha1_hex(content)}, {"size", content.size()}};
    runtime = {
        {"files",
         {{"bin", {{"type", "directory"}}},
          {"bin/java", {{"type", "file"}, {"executable", true}, {"downloads", {{"raw", entry("java")}}}}},
          {"lib/libjvm.so",
           {{"type", "file"}, {"executable", false}, {"downloads", {{"raw", entry("libjvm.so")}}}}},
          {"release", {{"type", "file"}, {"downloads", {{"raw", entry("release")}}}}},
          {"lib/link.so", {{"type", "link"}, {"target", "libjvm.so"}}},
          {"odd", {{"type", 5}}}}}};
    publish();
  }

  nlohmann::json entry(const std::string& name) const {
    const std::string& content = files.at(name);
    return {
        {"url", server.url("/files/" + name)}, {"sha1", core::sha1_hex(content)}, {"size", content.size()}};
  }
  static nlohmann::json with(nlohmann::json j, const std::string& key, nlohmann::json value) {
    j[key] = std::move(value);
    return j;
  }

  // Serves every document as it stands now, each digest made to fit the document it names.
  void publish() {
    for (const auto& [name, content] : files) server.serve("/files/" + name, content);
    for (const auto& [name, content] : assets) {
      const std::string hash = core::sha1_hex(content);
      std::string path = "/";
      path.append(hash, 0, 2);
      path += '/';
      path += hash;
      server.serve(path, content);
    }
    const std::string runtime_text = runtime.dump();
    server.serve("/runtime/manifest.json", runtime_text);
    catalogue = {
        {"linux",
         {{"java-runtime-test", nlohmann::json::array({{{"manifest",
                                                         {{"url", server.url("/runtime/manifest.json")},
                                                          {"sha1", core::sha1_hex(runtime_text)},
                                                          {"size", runtime_text.size()}}}}})}}},
        {"windows-x64", nlohmann::json::object()}};
    const std::string index_text = index.dump();
    server.serve("/indexes/5.json", index_text);
    if (!record["assetIndex"].contains("id")) record["assetIndex"]["id"] = "5";
    record["assetIndex"]["url"] = server.url("/indexes/5.json");
    record["assetIndex"]["sha1"] = core::sha1_hex(index_text);
    record["assetIndex"]["size"] = index_text.size();
    const std::string record_text = record.dump(2);
    server.serve("/records/26.3.json", record_text);
    manifest = {{"versions", nlohmann::json::array({
                                 "not an object",
                                 {{"id", "26.2"}, {"url", server.url("/records/26.2.json")}, {"sha1", "x"}},
                                 {{"id", "26.3"},
                                  {"url", server.url("/records/26.3.json")},
                                  {"sha1", core::sha1_hex(record_text)}},
                             })}};
    server.serve(std::string(game::VERSION_MANIFEST_PATH), manifest.dump());
    server.serve(std::string(game::RUNTIME_CATALOGUE_PATH), catalogue.dump());
  }

  game::ProvisionOptions options() const {
    game::ProvisionOptions o;
    o.hosts = {server.base_url(), server.base_url(), server.base_url()};
    o.agent.trust.ca_pem = server.ca_pem();
    return o;
  }
};

}  // namespace loader::testing
