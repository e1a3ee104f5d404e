.pragma library
// The product's name, version and the maker's contacts as the window shows
// them. docs/manuals/product.json holds the same values for the manuals; the
// view tests check that the two files agree, key by key.

var name = "БРУМО-СЕРВЕР"
var version = "1.01"
var releaseDate = "14.10.2021"
var company = "ООО «Брумо»"
var companyFull = "Общество с ограниченной ответственностью «Брумо»"
var email = "support@brumo.example"
var site = "https://brumo.example"
var phone = "+7 (800) 000-00-00"
