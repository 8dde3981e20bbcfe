/*
 * Fills a TubeModel either from the built-in preset or from a JSON file. The field lists are
 * expanded into tables that pair a key with a member pointer, so one loop can read many numbers. A
 * load reads the whole file into a string, takes the top-level strings from it, then cuts out one
 * section at a time and looks up that section's keys. An absent section leaves its fields as they
 * were.
 */
#include "engines/tube/JsonValueReader.h"
#include "engines/tube/TubeModel.h"

#include <cstdio>
#include <cstring>

namespace lumentide::tube
{
namespace
{
struct NumberKey
{
    const char* section; // nullptr: no file key
    // Stringized from the member's name, so renaming a field in the list also renames its key in
    // model files.
    const char* key;
    double TubeModel::*field;
};

constexpr NumberKey circuitKeys[] = {
#define LUMENTIDE_TUBE_NUMBER_KEY(section, field, defaultValue, presetValue, inPreset)                                 \
    {section, #field, &TubeModel::field},
    LUMENTIDE_TUBE_CIRCUIT_NUMBERS(LUMENTIDE_TUBE_NUMBER_KEY)
#undef LUMENTIDE_TUBE_NUMBER_KEY
};

struct AmountKey
{
    const char* key;
    double TubeModel::*field;
    // False for rows such as reserve_a_amt, which the aura section can't change.
    bool hasKey;
};

constexpr AmountKey amountKeys[] = {
#define LUMENTIDE_TUBE_AMOUNT_KEY(field, defaultValue, hasKey) {#field, &TubeModel::field, hasKey},
    LUMENTIDE_TUBE_PERCEPTUAL_FIELDS(LUMENTIDE_TUBE_AMOUNT_KEY)
#undef LUMENTIDE_TUBE_AMOUNT_KEY
};

void applyPreset(TubeModel& model)
{
    model.name = "EL34 British Reference";
    model.type = "pentode";
    model.model = "koren";
    model.core = "EI";
    model.rectifier = "GZ34";
// Rows marked false keep the model's current value: grid_cond_threshold_v isn't set to the 0.0 in
// its preset column.
#define LUMENTIDE_TUBE_PRESET_VALUE(section, field, defaultValue, presetValue, inPreset)                               \
    if (inPreset)                                                                                                      \
        model.field = presetValue;
    LUMENTIDE_TUBE_CIRCUIT_NUMBERS(LUMENTIDE_TUBE_PRESET_VALUE)
#undef LUMENTIDE_TUBE_PRESET_VALUE
}

bool readWholeFile(const std::string& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char buffer[65536];
    size_t got = 0;
    // Appends up to 65536 bytes per pass, so a 70000-byte file arrives as 65536 and then 4464.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return true;
}

void readSectionNumbers(const std::string& text, const char* section, TubeModel& model)
{
    std::string body;
    if (!JsonValueReader::readSection(text, section, body))
        return;
    // The null test must come first, because output_level has no section and strcmp can't take a
    // null pointer.
    for (const auto& entry : circuitKeys)
        if (entry.section != nullptr && std::strcmp(entry.section, section) == 0)
            JsonValueReader::readNumber(body, entry.key, model.*entry.field);
    // These two are strings, so the table of double members can't hold them.
    if (std::strcmp(section, "transformer") == 0)
        JsonValueReader::readString(body, "core", model.core);
    else if (std::strcmp(section, "psu") == 0)
        JsonValueReader::readString(body, "rectifier", model.rectifier);
}
} // namespace

bool TubeModel::load(const std::string& pathOrId)
{
    // The time fields may change below.
    driveCoefficientStep = -1.0;
    if (pathOrId == builtInId)
    {
        applyPreset(*this);
        return true;
    }
    std::string text;
    // Failing here leaves every field but driveCoefficientStep untouched.
    if (!readWholeFile(pathOrId, text))
        return false;

    JsonValueReader::readString(text, "name", name);
    JsonValueReader::readString(text, "type", type);
    JsonValueReader::readString(text, "model", model);
    readSectionNumbers(text, "tube", *this);

    std::string body;
    if (JsonValueReader::readSection(text, "curves", body))
    {
        JsonValueReader::readNumberArray(body, "Va", curves.Va);
        JsonValueReader::readNumberArray(body, "Vg", curves.Vg);
        JsonValueReader::readNumberTable(body, "Ia_mA", curves.Ia_mA);
    }
    for (const char* section : {"transformer", "psu", "feedback", "harmonics"})
        readSectionNumbers(text, section, *this);

    if (JsonValueReader::readSection(text, "aura", body))
        for (const auto& entry : amountKeys)
            if (entry.hasKey)
                JsonValueReader::readNumber(body, entry.key, this->*entry.field);
    return true;
}
} // namespace lumentide::tube
