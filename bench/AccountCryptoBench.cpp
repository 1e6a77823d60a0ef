// AESSimpleEncryptor's encrypt and decrypt on 64 B and 1 KiB, and a cached
// OTTokensCryptKey::get() (one decryption of the 64-byte wrapped key), each beside a bare
// EVP AES-256-CBC loop on the same size with one reused context: the floor any wrapper pays.

#include "SideBySide.hpp"

#include "OVModels/Crypto/AESSimpleEncryptor.hpp"
#include "OVModels/Crypto/OTTokensCryptKey.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using OVModels::Bytes;

// Every benchmark here uses this one key and IV, so both sides of a pair do identical cipher work.
// The sizes are what AES-256-CBC needs: 32 bytes of key and one 16-byte block of IV.
const Bytes key(32, 0x4b);
const Bytes iv(16, 0x1f);

// Keeps the wrapped key in memory, so no file or key store access gets into the get() timing.
// `stored` is empty until a key is saved.
class MemoryStorage final : public OVModels::OTTokensCryptKeyStorage {
public:
    std::optional<Bytes> getTokensKey() override { return stored; }
    void saveTokensKey(std::span<const std::uint8_t> bytes) override { stored = Bytes(bytes.begin(), bytes.end()); }
    void deleteTokensKey() override { stored.reset(); }
    std::optional<Bytes> stored;
};

// One EVP pass (init, update, final) over `input` with a reused context and a cipher fetched
// once (the legacy EVP_aes_256_cbc() would fetch on every init and flatter us).
void bareEvp(EVP_CIPHER_CTX* context, int encrypt, const Bytes& input, Bytes& output)
{
    // Fetched on the first call and kept for the life of the process; later calls pay only for the
    // check that the static is initialised.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    int moved = 0;
    int last = 0;
    // Starting afresh on each pass puts the IV back, so the reused context carries no chaining
    // state over. `encrypt` is 1 to encrypt and 0 to decrypt.
    EVP_CipherInit_ex2(context, cipher, key.data(), iv.data(), encrypt, nullptr);
    EVP_CipherUpdate(context, output.data(), &moved, input.data(), static_cast<int>(input.size()));
    // Final handles the padded block. Encrypting 64 bytes gives moved = 64 and last = 16, so 80 in
    // all; decrypting 64 bytes that hold 63 gives 48, then 15.
    EVP_CipherFinal_ex(context, output.data() + moved, &last);
    // The caller must pass `output` with room for the input plus one block; here it shrinks to the
    // bytes really written.
    output.resize(static_cast<std::size_t>(moved + last));
}

void BM_AESSimpleEncryptor_Encrypt(benchmark::State& state)
{
    const OVModels::AESSimpleEncryptor encryptor(key, iv);
    const Bytes input(static_cast<std::size_t>(state.range(0)), 0x61);
    for (auto _ : state) {
        auto output = encryptor.encrypt(input);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AESSimpleEncryptor_Encrypt)->Arg(64)->Arg(1024);

void BM_BareEvp_Encrypt(benchmark::State& state)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const Bytes input(static_cast<std::size_t>(state.range(0)), 0x61);
    for (auto _ : state) {
        // Allocated inside the loop so that the floor also pays for a fresh buffer per pass. The
        // 16 spare bytes hold the full padding block that a whole-block input gets.
        Bytes output(input.size() + 16);
        bareEvp(context.get(), 1, input, output);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareEvp_Encrypt)->Arg(64)->Arg(1024);

void BM_AESSimpleEncryptor_Decrypt(benchmark::State& state)
{
    const OVModels::AESSimpleEncryptor encryptor(key, iv);
    // A whole-block plaintext less one byte, so the ciphertext is exactly the size named.
    const auto input = *encryptor.encrypt(Bytes(static_cast<std::size_t>(state.range(0)) - 1, 0x61));
    for (auto _ : state) {
        auto output = encryptor.decrypt(input);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AESSimpleEncryptor_Decrypt)->Arg(64)->Arg(1024);

void BM_BareEvp_Decrypt(benchmark::State& state)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes input(static_cast<std::size_t>(state.range(0)) + 16);
    // Shrinks `input` to the ciphertext's real length: for 64, 63 bytes of plaintext plus one of
    // padding make exactly 64.
    bareEvp(context.get(), 1, Bytes(static_cast<std::size_t>(state.range(0)) - 1, 0x61), input);
    for (auto _ : state) {
        Bytes output(input.size() + 16);
        bareEvp(context.get(), 0, input, output);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareEvp_Decrypt)->Arg(64)->Arg(1024);

void BM_OTTokensCryptKey_CachedGet(benchmark::State& state)
{
    std::array<std::uint8_t, 32> secret{};
    secret.fill(3);
    auto storage = std::make_shared<MemoryStorage>();
    OVModels::OTTokensCryptKey tokenKey(storage, std::make_shared<OVModels::FakeKeyProvider>(secret));
    // Storage starts empty, so a key has to be generated before get() has anything to unwrap. The
    // get() that follows runs before the loop, which keeps first-use work out of the timing.
    tokenKey.generateAndSaveNewKey();
    (void)tokenKey.get();
    for (auto _ : state) {
        auto plain = tokenKey.get();
        benchmark::DoNotOptimize(plain);
    }
}
BENCHMARK(BM_OTTokensCryptKey_CachedGet);

} // namespace

int main(int argc, char** argv)
{
    // The names must match the registered benchmarks, including the "/64" or "/1024" that Arg
    // adds; the cached get takes no argument and so has no suffix. The factor is looser at 64
    // bytes, where a fixed cost per call weighs more against the cipher work.
    return SideBySide::run(argc, argv, "ours vs bare EVP (real time)",
                           {
                               {"BM_AESSimpleEncryptor_Encrypt/64", "BM_BareEvp_Encrypt/64", 2.0},
                               {"BM_AESSimpleEncryptor_Decrypt/64", "BM_BareEvp_Decrypt/64", 2.0},
                               {"BM_AESSimpleEncryptor_Encrypt/1024", "BM_BareEvp_Encrypt/1024", 1.3},
                               {"BM_AESSimpleEncryptor_Decrypt/1024", "BM_BareEvp_Decrypt/1024", 1.3},
                               {"BM_OTTokensCryptKey_CachedGet", "BM_BareEvp_Decrypt/64", 2.0},
                           });
}
