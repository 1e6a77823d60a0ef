// Attaching shared-memory segments and looking up host names.
extern "C" {
#include "shared_memory.h"
}

#include "tests/support/TempRoot.hpp"

#include <apr_general.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Starts the APR runtime and gives each test its own pool, which the tests with named segments
// need. The pool is destroyed before apr_terminate, because it belongs to the library that this
// call shuts down.
class KeldroSharedMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(apr_initialize(), APR_SUCCESS);
        ASSERT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS);
    }
    void TearDown() override
    {
        apr_pool_destroy(pool);
        apr_terminate();
    }
    apr_pool_t* pool = nullptr;
};

TEST_F(KeldroSharedMemory, SystemSegmentByNumericKey)
{
    std::random_device random;
    // The key lies between 100000 and 1000099999 and fits a signed 32-bit value. IPC_EXCL below
    // makes a clash with an existing segment fail instead of opening it.
    const key_t key = static_cast<key_t>(100000 + random() % 1000000000);
    const int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) {
        GTEST_SKIP() << "no System V shared memory here: " << std::strerror(errno);
    }
    void* writer = shmat(id, nullptr, 0);
    // shmat reports failure as the pointer value -1, not as null.
    ASSERT_NE(writer, reinterpret_cast<void*>(-1));
    std::strcpy(static_cast<char*>(writer), "X5O!P%@AP");

    keldro_shm segment{};
    ASSERT_EQ(keldro_shm_attach(std::to_string(key).c_str(), nullptr, &segment), 0);
    EXPECT_EQ(segment.size, 4096u);
    EXPECT_STREQ(static_cast<const char*>(segment.base), "X5O!P%@AP");
    keldro_shm_detach(&segment);
    EXPECT_EQ(segment.base, nullptr);

    shmdt(writer);
    // The system removes a marked segment once nobody is attached, so both mappings are detached
    // before the key is tried again.
    shmctl(id, IPC_RMID, nullptr);
    EXPECT_EQ(keldro_shm_attach(std::to_string(key).c_str(), nullptr, &segment), ENOMEM) << "removed";
}

TEST_F(KeldroSharedMemory, RuntimeSegmentByName)
{
    TestSupport::TempRoot root;
    const std::string name = (root.path() / "segment").string();
    apr_shm_t* created = nullptr;
    ASSERT_EQ(apr_shm_create(&created, 512, name.c_str(), pool), APR_SUCCESS);
    std::strcpy(static_cast<char*>(apr_shm_baseaddr_get(created)), "named");

    keldro_shm segment{};
    ASSERT_EQ(keldro_shm_attach(name.c_str(), pool, &segment), 0);
    EXPECT_EQ(segment.size, 512u);
    EXPECT_STREQ(static_cast<const char*>(segment.base), "named");
    keldro_shm_detach(&segment);
    apr_shm_destroy(created);

    EXPECT_NE(keldro_shm_attach((root.path() / "missing").c_str(), pool, &segment), 0);
    EXPECT_EQ(keldro_shm_attach("", pool, &segment), EINVAL);
    // A named segment needs a pool, whereas the numeric key above works without one.
    EXPECT_EQ(keldro_shm_attach("name", nullptr, &segment), EINVAL);
}

TEST(KeldroHostLookup, ResolvesAddressesAndRejectsEmptyNames)
{
    char address[INET_ADDRSTRLEN];
    ASSERT_EQ(keldro_host_lookup("127.0.0.1", address, sizeof address), 0);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(keldro_host_lookup("", address, sizeof address), EINVAL);
    // The text needs 10 bytes with its terminator, so a buffer of 4 is refused rather than filled
    // with a cut address.
    EXPECT_EQ(keldro_host_lookup("127.0.0.1", address, 4), EINVAL);
}

} // namespace
