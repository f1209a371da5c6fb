// MEXC's push wrapper and aggregated book ticker as protobufjs types: the fields the feed reads plus the neighbouring
// ones a real push also carries.
import protobuf from 'protobufjs';

const schema = `
syntax = "proto3";
message PublicAggreBookTickerV3Api {
  string bidPrice = 1;
  string bidQuantity = 2;
  string askPrice = 3;
  string askQuantity = 4;
}
message PushDataV3ApiWrapper {
  string channel = 1;
  optional string symbol = 3;
  optional string symbolId = 4;
  optional int64 createTime = 5;
  optional int64 sendTime = 6;
  PublicAggreBookTickerV3Api publicAggreBookTicker = 315;
}
`;

export const Wrapper = protobuf.parse(schema).root.lookupType('PushDataV3ApiWrapper');
export const encode = (fields) => Buffer.from(Wrapper.encode(Wrapper.fromObject(fields)).finish());
