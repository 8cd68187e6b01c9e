#include "support/zip_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace loader::testing {
namespace {

void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

}  // namespace

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZipTestEntry zip_file(std::string name, std::string data, std::uint16_t method) {
  ZipTestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  e.external_attributes = unix_attributes(0100644);
  return e;
}

ZipTestEntry zip_folder(std::string name) {
  ZipTestEntry e;
  e.name = std::move(name);
  e.method = 0;
  e.external_attributes = unix_attributes(040755);
  return e;
}

std::string build_zip(const std::vector<ZipTestEntry>& entries, const ZipTestOptions& options) {
  std::string out;
  std::string central;
  std::vector<std::uint64_t> offsets;
  for (const auto& e : entries) {
    std::string packed;
    if (e.raw) {
      packed = *e.raw;
    } else if (e.method == 0) {
      packed = e.data;
    } else if (e.method == 8) {
      packed = raw_deflate(e.data);
    } else {
      throw std::runtime_error("method needs raw bytes");
    }
    const std::uint32_t crc = e.crc32.value_or(
        static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
    const std::uint64_t size = e.declared_size.value_or(e.data.size());

    std::uint64_t offset = out.size();
    if (e.share_data_of) {
      offset = offsets.at(*e.share_data_of);
    } else {
      const std::string& local_name = e.local_name.value_or(e.name);
      put32(out, 0x04034b50);
      put16(out, e.zip64_extra ? 45 : 20);
      put16(out, e.flags);
      put16(out, e.local_method.value_or(e.method));
      put32(out, 0);
      put32(out, crc);
      put32(out, e.zip64_extra ? 0xFFFFFFFF : packed.size());
      put32(out, e.zip64_extra ? 0xFFFFFFFF : size);
      put16(out, local_name.size());
      put16(out, e.zip64_extra ? 20 : 0);
      out += local_name;
      if (e.zip64_extra) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, size);
        put64(out, packed.size());
      }
      out += packed;
    }
    offsets.push_back(offset);

    put32(central, 0x02014b50);
    put16(central, (std::uint32_t{e.host_system} << 8) | (e.zip64_extra ? 45 : 20));
    put16(central, e.zip64_extra ? 45 : 20);
    put16(central, e.flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, e.zip64_extra ? 0xFFFFFFFF : packed.size());
    put32(central, e.zip64_extra ? 0xFFFFFFFF : size);
    put16(central, e.name.size());
    put16(central, e.zip64_extra ? 28 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.external_attributes);
    put32(central, e.zip64_extra ? 0xFFFFFFFF : offset);
    central += e.name;
    if (e.zip64_extra) {
      put16(central, 0x0001);
      put16(central, 24);
      put64(central, size);
      put64(central, packed.size());
      put64(central, offset);
    }
  }

  const std::uint64_t cd_offset = out.size();
  out += central;
  const std::uint64_t count = options.declared_entry_count.value_or(entries.size());
  if (options.zip64_end) {
    const std::uint64_t zip64_at = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, options.disk_number);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, zip64_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, options.zip64_end ? 0xFFFF : options.disk_number);
  put16(out, options.zip64_end ? 0xFFFF : 0);
  put16(out, options.zip64_end ? 0xFFFF : (count > 0xFFFF ? 0xFFFF : count));
  put16(out, options.zip64_end ? 0xFFFF : (count > 0xFFFF ? 0xFFFF : count));
  put32(out, options.zip64_end ? 0xFFFFFFFF : central.size());
  put32(out, options.zip64_end ? 0xFFFFFFFF : cd_offset);
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

}  // namespace loader::testing
