/*
 * Builds a throwaway PKCS#12 file entirely in memory for tests that import identities. makeBundle
 * generates the key, signs a certificate with it and seals both under the given password. The
 * Bundle it returns pairs the sealed bytes with the plain DER of the same certificate, so a test
 * can import the one and look up or compare with the other.
 */
#pragma once
// PKCS#12 bundles made at test time through OpenSSL: a fresh P-256 key with a self-signed
// certificate, sealed with the modern defaults or with the legacy RC2/3DES algorithms.

#include "Platform/Keychain/KeychainTypes.hpp"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Pkcs12TestSupport {

struct Bundle {
    Platform::Keychain::Bytes p12;
    // The certificate's DER.
    Platform::Keychain::Bytes certificate;
};

inline Bundle makeBundle(const std::string& password, bool legacy = false, const std::string& commonName = "client")
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        throw std::runtime_error("key generation failed");
    }
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(certificate.get(), key.get(), EVP_sha256());

    // Null means OpenSSL's default context. The legacy algorithms get a context of their own, so
    // the extra provider never reaches the rest of the process. Loading a provider explicitly
    // turns off the automatic fallback to "default", hence both are loaded.
    OSSL_LIB_CTX* context = nullptr;
    if (legacy) {
        context = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(context, "default");
        OSSL_PROVIDER_load(context, "legacy");
    }
    const int keyAlgorithm = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    const int certificateAlgorithm = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
    PKCS12* bundle = PKCS12_create_ex(password.c_str(), "client", key.get(), certificate.get(), nullptr, keyAlgorithm,
                                      certificateAlgorithm, 0, 0, 0, context, nullptr);
    if (bundle == nullptr) {
        OSSL_LIB_CTX_free(context);
        throw std::runtime_error("PKCS12_create failed");
    }
    unsigned char* out = nullptr;
    const int length = i2d_PKCS12(bundle, &out);
    Bundle made;
    made.p12.assign(out, out + length);
    OPENSSL_free(out);
    PKCS12_free(bundle);
    OSSL_LIB_CTX_free(context);
    // i2d_X509 allocates only when out is null; with the old pointer it would write into the
    // buffer just freed.
    out = nullptr;
    const int derLength = i2d_X509(certificate.get(), &out);
    made.certificate.assign(out, out + derLength);
    OPENSSL_free(out);
    return made;
}

} // namespace Pkcs12TestSupport
