# Values fixed when the program is built. Code below cli/ and app/ never reads them:
# it is handed an endpoints value, so tests can point it at loopback servers.
set(REVOVAVOVIV_RELEASE_PUBKEY "" CACHE STRING
    "Release public key, 64 hex digits; empty builds a developer launcher that accepts unsigned bundles")
set(REVOVAVOVIV_LIVE_BASE_URL "https://live.tollen.invalid/" CACHE STRING
    "Base address of the live release service; its host also serves the launcher-account service")
set(REVOVAVOVIV_REALM_PRIMARY "proxy.realm.tollen.invalid:47734" CACHE STRING
    "The realm's proxy endpoint (the first route; a distributor sets the real address)")
set(REVOVAVOVIV_REALM_ALTERNATE "direct.realm.tollen.invalid:47734" CACHE STRING
    "The realm's direct endpoint (the second route; empty: none)")
set(REVOVAVOVIV_MSA_TOKEN_HOST "https://login.microsoftonline.com" CACHE STRING "Microsoft identity platform")
set(REVOVAVOVIV_XBL_AUTH_HOST "https://user.auth.xboxlive.com" CACHE STRING "Xbox Live user authentication")
set(REVOVAVOVIV_XSTS_HOST "https://xsts.auth.xboxlive.com" CACHE STRING "XSTS authorisation")
set(REVOVAVOVIV_MC_SERVICES_HOST "https://api.minecraftservices.com" CACHE STRING "Minecraft services")
set(REVOVAVOVIV_MOJANG_META_HOST "https://piston-meta.mojang.com" CACHE STRING "Mojang's version manifest host")
set(REVOVAVOVIV_MOJANG_LAUNCHER_META_HOST "https://launchermeta.mojang.com" CACHE STRING "Mojang's Java runtime catalogue host")
set(REVOVAVOVIV_MOJANG_ASSET_HOST "https://resources.download.minecraft.net" CACHE STRING "Mojang's asset host")
set(REVOVAVOVIV_TEXTURE_HOST "https://textures.minecraft.net" CACHE STRING "Minecraft texture host")

if(NOT REVOVAVOVIV_RELEASE_PUBKEY STREQUAL "" AND NOT REVOVAVOVIV_RELEASE_PUBKEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "REVOVAVOVIV_RELEASE_PUBKEY must be 64 hexadecimal digits, or empty")
endif()
string(LENGTH "${REVOVAVOVIV_RELEASE_PUBKEY}" _keylen)
if(NOT _keylen EQUAL 0 AND NOT _keylen EQUAL 64)
  message(FATAL_ERROR "REVOVAVOVIV_RELEASE_PUBKEY must be 64 hexadecimal digits, or empty")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in ${CMAKE_BINARY_DIR}/generated/build_config.hpp @ONLY)
add_library(loader_build_config INTERFACE)
target_include_directories(loader_build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
