/*
 * Builds an item store that holds two compiled message catalogs, one for "fr" and one for "de_DE",
 * and loads it through the package configuration, which writes the catalogs out below the
 * temporary driver folder. The GUI library's own translation classes then look the catalogs up by
 * language and domain. French answers both "fr" and "fr_CA", and German answers its exact "de_DE".
 * The string "Retry?" checks that UTF-8 text is read correctly, and "it", which has no catalog,
 * must find nothing.
 */
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/translation.h>

#include "package/files.h"
#include "package/item_store.h"
#include "package/locale_files.h"
#include "package/package_config.h"
#include "tests/support/test_util.h"
#include "tools/lib/mo_catalog.h"

// The catalogs that loading writes are found by the GUI library's own catalog search below the
// driver folder's "locale" prefix, as the locale set-up adds it.
TEST(CatalogLookup, WrittenCatalogIsFoundByTheLibrary)
{
    wxInitializer init;
    ASSERT_TRUE(init.IsOk());
    TempDir dir;
    const std::string saved = program_path();
    // program_path() returns a writable reference, so assigning to it moves the driver into the
    // temporary folder. The domain "driver" looked up below is the same name as this file.
    program_path() = dir.Path() + "/driver";

    // The entry with the empty key is the catalog header; its charset line makes the library read
    // the translations as UTF-8.
    MessageMap fr = {{"", "Content-Type: text/plain; charset=UTF-8\n"}, {" Setup", " - Installation"},
                      {"Retry?", "R\xC3\xA9" "essayer ?"}};
    MessageMap de = {{"", "Content-Type: text/plain; charset=UTF-8\n"}, {" Setup", " Einrichtung"}};
    {
        item_store store(nullptr, item_store::kCreateMode);
        ASSERT_TRUE(store.Create(dir.File("store")));
        item catalogs(package_item::kCatalogs);
        int32_t index = 0;
        // Each element of the catalogs item has index 0, 1, … in turn, with child 1 holding the
        // zlib blob of the compiled catalog and child 2 holding the language name.
        for (const auto& [language, messages] : {std::make_pair("fr", fr), std::make_pair("de_DE", de)}) {
            blob_ref ref;
            ASSERT_TRUE(store.WriteBlob(WriteMo(messages), blob_ref::kZlib, ref));
            item element(index++);
            element.add_child(item(1, item_value::OfBlob(ref)));
            element.add_child(item(2, item_value::OfText(language)));
            catalogs.add_child(element);
        }
        store.add_item(catalogs);
        // Finish completes the store inside this block, and the store object ends at the closing
        // brace, before config.load opens the same file.
        ASSERT_TRUE(store.Finish());
    }
    package_config config;
    locale_files locales;
    config.unpack_path = dir.File("store");
    ASSERT_TRUE(config.load(locales));

    // The prefix is registered statically, so every wxTranslations made below searches dir/locale.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(dir.Path() + "/locale"));
    struct Case { const char* language; const char* setup; } cases[] = {
        {"fr", " - Installation"}, {"fr_CA", " - Installation"}, {"de_DE", " Einrichtung"},
    };
    for (const Case& c : cases) {
        // A new wxTranslations for each case means a catalog found for one language cannot answer
        // the next.
        wxTranslations translations;
        translations.SetLanguage(c.language);
        EXPECT_TRUE(translations.AddCatalog("driver")) << c.language;
        const wxString* setup = translations.GetTranslatedString(" Setup", "driver");
        ASSERT_NE(nullptr, setup) << c.language;
        EXPECT_EQ(wxString::FromUTF8(c.setup), *setup);
    }
    wxTranslations translations;
    translations.SetLanguage("fr");
    ASSERT_TRUE(translations.AddCatalog("driver"));
    EXPECT_EQ(wxString::FromUTF8("R\xC3\xA9" "essayer ?"), *translations.GetTranslatedString("Retry?", "driver"));
    // A language without a catalog finds none.
    wxTranslations none;
    none.SetLanguage("it");
    EXPECT_FALSE(none.AddCatalog("driver"));
    EXPECT_EQ(nullptr, none.GetTranslatedString(" Setup", "driver"));
    program_path() = saved;
}
