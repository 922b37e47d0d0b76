// Engine objects of different threads share no state: several threads each
// create, load, read, save and free their own engine objects at once (the
// file search does this beside the UI thread). Run under ThreadSanitizer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo.h"

namespace fs = std::filesystem;

// One source file is written first, then four threads each load it ten times; they share it for
// reading only, so any race reported lies in the engine or the library code under it.
TEST(EngineThreads, OwnEngineObjectsPerThread) {
    const fs::path dir = fs::temp_directory_path() / ("kelvo_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path source = dir / "source.val";
    {
        // The enclosing block destroys this engine before the first thread starts.
        PKelvoTessivar engine(nullptr);
        engine.NewValuation("");
        PDataSet* tenants = engine.GetTable("Tenant");
        for (int i = 0; i < 20; ++i) {
            tenants->Insert();
            tenants->FieldByName("Name")->SetAsString(("Unit " + std::to_string(i)).c_str());
            tenants->FieldByName("CurrentRent")->SetAsFloat(1000.0 * i);
            tenants->FieldByName("LeaseExpiryDate")->SetAsString("25/12/2030");
            tenants->Post();
        }
        // A failed ASSERT returns from the test, which is harmless here as no thread is running
        // yet.
        ASSERT_TRUE(engine.SaveFile(source.c_str()));
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while threads run; the references stay valid
        // because the joins come before the locals go.
        threads.emplace_back([&, t] {
            const fs::path own = dir / ("out" + std::to_string(t) + ".val");
            for (int round = 0; round < 10; ++round) {
                auto* engine = new PKelvoTessivar(nullptr);
                if (!engine->LoadFile(source.c_str())) ++failures;
                PDataSet* tenants = engine->GetTable("Tenant");
                double sum = 0.0;
                for (tenants->First(); !tenants->Eof(); tenants->Next()) {
                    sum += tenants->FieldByName("CurrentRent")->AsFloat();
                    if (std::string(tenants->FieldByName("LeaseExpiryDate")->AsString()) != "25/12/2030") ++failures;
                }
                // Whole thousands are exact in a double, so the sum can be compared without a
                // tolerance.
                if (sum != 190000.0) ++failures;  // by hand: 1000 * (0 + 1 + ... + 19)
                if (!engine->SaveFile(own.c_str())) ++failures;
                engine->Release();
            }
        });
    }
    // Joining first makes the failure count final and keeps the folder until no thread uses it.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    fs::remove_all(dir);
}
