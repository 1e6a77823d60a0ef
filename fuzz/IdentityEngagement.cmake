# Every decoder of the identity-protection and engagement records on arbitrary input; the A/B-test
# reader's error line goes through the diagnostic logger, so that library is linked.
set(IDENTITY_FUZZ_MODELS ${PROJECT_SOURCE_DIR}/src/OVModels)
ov_fuzzer(IdentityEngagement_fuzz ${CMAKE_CURRENT_LIST_DIR}/IdentityEngagementFuzz.cpp
          ${IDENTITY_FUZZ_MODELS}/IdentityProtection/AlertEmail.cpp
          ${IDENTITY_FUZZ_MODELS}/IdentityProtection/VireonIDAPIRecords.cpp
          ${IDENTITY_FUZZ_MODELS}/IdentityProtection/VireonIDMessaging.cpp
          ${IDENTITY_FUZZ_MODELS}/Engagement/ABTestConfig.cpp ${IDENTITY_FUZZ_MODELS}/Engagement/ABTestType.cpp
          ${IDENTITY_FUZZ_MODELS}/Engagement/OVABTest.cpp ${IDENTITY_FUZZ_MODELS}/Engagement/SubscriptionABTestConfig.cpp
          ${IDENTITY_FUZZ_MODELS}/Engagement/OnboardingCompletedTask.cpp
          ${IDENTITY_FUZZ_MODELS}/Engagement/OnboardingRecords.cpp ${IDENTITY_FUZZ_MODELS}/Engagement/Surveys.cpp
          ${IDENTITY_FUZZ_MODELS}/Engagement/OVPersistedRequest.cpp
          ${IDENTITY_FUZZ_MODELS}/Settings/SettingsTypeName.cpp ${IDENTITY_FUZZ_MODELS}/Dates/ISO8601.cpp)
if(TARGET IdentityEngagement_fuzz)
  target_include_directories(IdentityEngagement_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  target_link_libraries(IdentityEngagement_fuzz PRIVATE OVLog Support Platform nlohmann_json::nlohmann_json)
endif()
